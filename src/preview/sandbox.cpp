#include "preview/sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "preview/sandbox_sweep.hpp"
#include "base/safe_files.hpp"
#include "base/text.hpp"

namespace tsl {
namespace {

namespace fs = std::filesystem;

// One line of 41 or 65 bytes per grafted commit.
constexpr std::size_t kShallowFileLimit = 64u << 20;

constexpr std::string_view kCopiedKeys[] = {
    "merge.renames",   "merge.directoryrenames", "merge.renamelimit",      "diff.renames",
    "diff.renamelimit", "core.ignorecase",       "core.precomposeunicode",
};

AppError unusable_path_error() {
    return make_error(ErrorKind::Unsupported, "The repository's folder path cannot be used for a sandbox preview.");
}

// The system temporary folder as an absolute path.
fs::path sandbox_parent() {
    fs::path folder = temporary_folder();
    if (folder.empty() || !folder.is_absolute()) {
        std::error_code ec;
        fs::path here = fs::current_path(ec);
        folder = here / folder;
    }
    return folder;
}

// A new folder "tessellary-preview-XXXXXX" (mkdtemp draws the six characters from A-Z, a-z, 0-9
// and retries on a collision itself).
Result<fs::path> make_sandbox_folder() {
    std::string pattern = (sandbox_parent() / (std::string(kPreviewSandboxPrefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return fail(io_error("Could not create a folder for the preview.", errno));
    return fs::path(pattern);
}

// Writes one file of the sandbox (folders created), replacing what was there.
Result<void> write_sandbox_file(const fs::path& file, std::string_view content) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(io_error("Could not set up the preview sandbox.", ec.value()));
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(io_error("Could not set up the preview sandbox.", errno));
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            close(fd);
            return fail(io_error("Could not set up the preview sandbox.", err));
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) return fail(io_error("Could not set up the preview sandbox.", errno));
    return {};
}

// A shallow clone's grafted commits: without its `shallow` file git looks for their missing
// parents and cannot walk or merge their history.
Result<void> copy_shallow_file(const Repository& repository, const fs::path& folder) {
    auto shallow = read_regular_file_below(repository.common_dir, {"shallow"}, kShallowFileLimit, OverLimit::Refuse);
    if (!shallow) return {};
    return write_sandbox_file(folder / "shallow", *shallow);
}

bool is_plain_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

Result<SandboxSettings> read_copied_settings(const Repository& repository) {
    auto output = TRY(run_git_checked(GitCommand::in(repository.root)
                                          .args_from({"config", "--null", "--get-regexp"})
                                          .arg(sandbox_settings_pattern())
                                          .ok_codes({0, 1})));
    return parse_sandbox_settings(output.stdout_bytes);
}

}  // namespace

PreviewSandbox::PreviewSandbox(fs::path folder, SandboxSettings settings, std::chrono::steady_clock::time_point when)
    : settings(std::move(settings)), deadline(when), folder_(std::move(folder)) {}

PreviewSandbox::PreviewSandbox(PreviewSandbox&& other) noexcept
    : settings(std::move(other.settings)), deadline(other.deadline), folder_(std::exchange(other.folder_, {})) {}

PreviewSandbox::~PreviewSandbox() {
    if (!folder_.empty()) remove_sandbox_folder(folder_);
}

std::string sandbox_settings_pattern() {
    std::string pattern = "^(";
    bool first = true;
    for (std::string_view key : kCopiedKeys) {
        if (!first) pattern += '|';
        first = false;
        for (char c : key) {
            if (c == '.') pattern += '\\';
            pattern += c;
        }
    }
    return pattern + ")$";
}

SandboxSettings parse_sandbox_settings(std::string_view bytes) {
    SandboxSettings settings;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string record = lossy_utf8(bytes.substr(start, end - start));
        start = end + 1;
        if (record.empty()) continue;
        const std::size_t newline = record.find('\n');
        std::string key = ascii_lower(record.substr(0, newline));
        std::string value = newline == std::string::npos ? "true" : record.substr(newline + 1);
        if (!is_plain_value(value)) continue;
        std::erase_if(settings, [&](const auto& pair) { return pair.first == key; });
        settings.emplace_back(std::move(key), std::move(value));
    }
    return settings;
}

void sandbox_environment(GitCommand& command) {
    command.with_env("GIT_CONFIG_NOSYSTEM", "1");
    command.with_env("GIT_CONFIG_GLOBAL", "/dev/null");
    command.with_env("GIT_ATTR_NOSYSTEM", "1");
    command.with_env("GIT_ALLOW_PROTOCOL", "");
    command.arg("-c");
    command.arg("core.attributesFile=/dev/null");
    command.arg("-c");
    command.arg("core.hooksPath=/dev/null");
}

Result<PreviewSandbox> create_preview_sandbox(const Repository& repository) {
    const std::string objects = (repository.common_dir / "objects").string();
    if (!is_valid_utf8(objects) || objects.find('\n') != std::string::npos || !objects.starts_with('/')) {
        return fail(unusable_path_error());
    }
    auto folder = TRY(make_sandbox_folder());
    // From here on the folder goes with the value, on every path.
    PreviewSandbox sandbox(std::move(folder), {}, std::chrono::steady_clock::now() + kSandboxBudget);
    GitCommand init = GitCommand::in(sandbox.folder());
    sandbox_environment(init);
    init.args.insert(init.args.end(), {"init", "--bare", "--quiet", "--template="});
    init.arg("--object-format=" + repository.object_format);
    init.arg(sandbox.folder().string());
    TRY(run_git_checked(std::move(init)));
    TRY(write_sandbox_file(sandbox.folder() / "objects" / "info" / "alternates", objects + "\n"));
    TRY(copy_shallow_file(repository, sandbox.folder()));
    sandbox.settings = TRY(read_copied_settings(repository));
    sandbox.deadline = std::chrono::steady_clock::now() + kSandboxBudget;
    return sandbox;
}

Result<GitCommand> sandbox_git_command(const PreviewSandbox& sandbox) {
    const auto remaining = sandbox.deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
        return fail(ErrorKind::Timeout, "The preview took too long and was stopped.");
    }
    GitCommand command = GitCommand::in(sandbox.folder());
    command.timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining);
    sandbox_environment(command);
    for (const auto& [key, value] : sandbox.settings) {
        command.arg("-c");
        command.arg(key + "=" + value);
    }
    return command;
}

}  // namespace tsl
