/*
 * Builds throw-away bare repositories for previews and keeps a small pool of them ready. A request
 * passes through take_preview_sandbox, which moves a matching spare out of the pool or runs `git
 * init` itself, then adds what must be current: the shallow file, the settings and the deadline.
 * The pool and its closing flag are shared between callers and one worker thread under
 * spares_lock(), and git runs outside that lock. A folder belongs to one PreviewSandbox at a time,
 * so moving, erasing or dropping that value decides when it is deleted.
 */
#include "preview/sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <mutex>
#include <optional>

#include "preview/sandbox_sweep.hpp"
#include "base/safe_files.hpp"
#include "base/text.hpp"
#include "repository/config_list.hpp"
#include "repository/history.hpp"

namespace tsl {
namespace {

namespace fs = std::filesystem;

// Keys must be written in lower case here: settings_of lower-cases the configured name before
// comparing, so an entry with a capital would match nothing.
constexpr std::string_view kCopiedKeys[] = {
    "merge.renames",   "merge.directoryrenames", "merge.renamelimit",      "diff.renames",
    "diff.renamelimit", "core.ignorecase",       "core.precomposeunicode",
};

AppError unusable_path_error() {
    return make_error(ErrorKind::Unsupported, "The repository's folder path cannot be used for a sandbox preview.");
}

// The system temporary folder as an absolute path.
fs::path sandbox_parent() {
    // remove_sandbox_folder needs an absolute path, so a relative $TMPDIR is resolved against the
    // current directory: "tmp" in /work gives /work/tmp.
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
    // mkdtemp overwrites the X characters in place, so `pattern` holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return fail(io_error("Could not create a folder for the preview.", errno));
    return fs::path(pattern);
}

// Writes one file of the sandbox (folders created), replacing what was there.
Result<void> write_sandbox_file(const fs::path& file, std::string_view content) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(io_error("Could not set up the preview sandbox.", ec.value()));
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the write
    // cannot land in a file elsewhere.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(io_error("Could not set up the preview sandbox.", errno));
    std::size_t written = 0;
    // write() may accept only part of the content, so the loop goes on from `written`; empty
    // content skips it and leaves an empty file. A return of 0 counts as EIO, since retrying it
    // could loop forever.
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
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0) return fail(io_error("Could not set up the preview sandbox.", errno));
    return {};
}

// A shallow clone's grafted commits: without its `shallow` file git looks for their missing
// parents and cannot walk or merge their history.
Result<void> copy_shallow_file(const Repository& repository, const fs::path& folder) {
    auto shallow = read_shallow_file(repository.common_dir);
    if (!shallow) return {};
    return write_sandbox_file(folder / "shallow", *shallow);
}

// ASCII only and independent of the locale: "true", "copies" and "400" pass, "a b" and "1.5" do
// not. An empty value passes as well.
bool is_plain_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// `git config --get-regexp` exits with 1 when no key matches; accepting that turns a repository
// with none of these keys into an empty list instead of an error.
Result<SandboxSettings> read_copied_settings(const Repository& repository) {
    auto output = TRY(run_git_checked(GitCommand::in(repository.root)
                                          .args_from({"config", "--null", "--get-regexp"})
                                          .arg(sandbox_settings_pattern())
                                          .ok_codes({0, 1})));
    return parse_sandbox_settings(output.stdout_bytes);
}

// The objects folder the sandbox borrows from, as its alternates file names it.
Result<std::string> objects_folder_text(const Repository& repository) {
    std::string objects = (repository.common_dir / "objects").string();
    // An alternates file holds one path per line, so a newline would split the path in two, and a
    // relative path would be resolved from the sandbox's own objects folder.
    if (!is_valid_utf8(objects) || objects.find('\n') != std::string::npos || !objects.starts_with('/')) {
        return fail(unusable_path_error());
    }
    return objects;
}

// A new sandbox as git initialises it, borrowing the objects; no settings, no shallow file.
Result<PreviewSandbox> make_bare_sandbox(const std::string& objects, const std::string& object_format) {
    auto folder = TRY(make_sandbox_folder());
    // From here on the folder goes with the value, on every path.
    PreviewSandbox sandbox(std::move(folder), {}, std::chrono::steady_clock::now() + kSandboxBudget);
    GitCommand init = GitCommand::in(sandbox.folder());
    // This appends `-c` options, which git accepts only ahead of the subcommand, so it has to come
    // before "init" is added.
    sandbox_environment(init);
    init.args.insert(init.args.end(), {"init", "--bare", "--quiet", "--template="});
    // Borrowed objects are found by their ids, so the sandbox must use the same hash as the
    // repository that lends them.
    init.arg("--object-format=" + object_format);
    init.arg(sandbox.folder().string());
    TRY(run_git_checked(std::move(init)));
    TRY(write_sandbox_file(sandbox.folder() / "objects" / "info" / "alternates", objects + "\n"));
    return sandbox;
}

// The settings among the entries (only the copied keys when asked): keys lower-cased, values of
// letters, digits and '-' only, a bare key meaning "true", the last occurrence of a key winning.
SandboxSettings settings_of(const GitConfigList& list, bool copied_keys_only) {
    SandboxSettings settings;
    for (const auto& [name, value] : list.entries()) {
        std::string key = ascii_lower(name);
        if (copied_keys_only && std::find(std::begin(kCopiedKeys), std::end(kCopiedKeys), key) == std::end(kCopiedKeys))
            continue;
        std::string text = value.value_or("true");
        // The skip comes before the erase below, so an unusable value leaves an earlier usable one
        // of the same key in place.
        if (!is_plain_value(text)) continue;
        // Erasing before appending keeps keys unique and puts each at its last position:
        // merge.renames=true, merge.renamelimit=400, merge.renames=false becomes
        // merge.renamelimit=400, merge.renames=false.
        std::erase_if(settings, [&](const auto& pair) { return pair.first == key; });
        settings.emplace_back(std::move(key), std::move(text));
    }
    return settings;
}

// Unused sandboxes made ahead, one per temporary folder, objects folder and format; the ones left
// at exit are removed with the map.
struct Spare {
    PreviewSandbox sandbox;
    std::chrono::steady_clock::time_point made;
};
constexpr std::size_t kSpareSandboxes = 8;
// Younger than the start-up sweep's age by far, so another instance never sweeps one in use.
constexpr std::chrono::minutes kSpareSandboxAge{10};

// The limit itself is excluded: a spare exactly ten minutes old no longer counts as young.
bool is_young(const Spare& spare) { return std::chrono::steady_clock::now() - spare.made < kSpareSandboxAge; }

std::mutex& spares_lock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, Spare>& spare_sandboxes() {
    static std::map<std::string, Spare> spares;
    return spares;
}
bool spares_closed = false;  // guarded by spares_lock()
// One thread for the sandbox work nobody waits for: making spares, removing used sandboxes. Work
// still queued at exit is done before the spares go.
class SandboxChores {
public:
    SandboxChores() {
        spare_sandboxes();  // constructed first, so destroyed after this
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread: add() does the work at once.
        }
    }
    ~SandboxChores() {
        {
            // Setting the flag under the mutex keeps the worker from missing it between testing
            // its wait condition and going to sleep, which would leave join() waiting forever.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    // Without a thread the chore runs inside this call, so callers must not hold spares_lock():
    // preparing a spare locks it again.
    void add(std::function<void()> chore) {
        if (!thread_.joinable()) return chore();
        {
            std::lock_guard lock(mutex_);
            chores_.push_back(std::move(chore));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !chores_.empty(); });
            // The wait ends with an empty queue only when stopping_ is set, so this return is
            // reached after the queued work has been drained.
            if (chores_.empty()) return;
            auto chore = std::move(chores_.front());
            chores_.pop_front();
            // Chores run git or delete folders, so the queue is unlocked meanwhile and add() does
            // not block on them. The chore object itself is destroyed at the end of the loop body,
            // with the mutex held again.
            lock.unlock();
            chore();
            lock.lock();
        }
    }
    // Guards chores_ and stopping_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> chores_;
    bool stopping_ = false;
    std::thread thread_;
};

SandboxChores& chores() {
    static SandboxChores instance;
    return instance;
}

// Paths cannot contain a NUL, so the separators keep two different combinations from joining into
// the same key. The temporary folder is part of the key because a spare made under another $TMPDIR
// should not be handed out.
std::string spare_key(const std::string& objects, const std::string& object_format) {
    return sandbox_parent().string() + '\0' + objects + '\0' + object_format;
}

}  // namespace

PreviewSandbox::PreviewSandbox(fs::path folder, SandboxSettings settings, std::chrono::steady_clock::time_point when)
    : settings(std::move(settings)), deadline(when), folder_(std::move(folder)) {}

// A moved-from path has an unspecified value, so std::exchange empties it explicitly; otherwise
// both destructors could try to remove the same folder.
PreviewSandbox::PreviewSandbox(PreviewSandbox&& other) noexcept
    : settings(std::move(other.settings)), deadline(other.deadline), folder_(std::exchange(other.folder_, {})) {}

PreviewSandbox::~PreviewSandbox() {
    if (!folder_.empty()) remove_sandbox_folder(folder_);
}

// Dots are escaped so that they match only a dot, and the anchors keep longer names out. The
// result starts `^(merge\.renames|merge\.directoryrenames|` and ends with `)$`.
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

// Does not filter by key, because the pattern given to git has already selected them;
// sandbox_settings_from_list starts from a full listing and does filter.
SandboxSettings parse_sandbox_settings(std::string_view bytes) { return settings_of(GitConfigList(bytes), false); }

SandboxSettings sandbox_settings_from_list(const GitConfigList& config) { return settings_of(config, true); }

// Call it before adding the subcommand, since the `-c` options must precede it. GIT_ATTR_NOSYSTEM
// covers only the system-wide attributes file; the per-user one needs core.attributesFile.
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
    auto settings = TRY(read_copied_settings(repository));
    return take_preview_sandbox(repository, std::move(settings));
}

Result<PreviewSandbox> take_preview_sandbox(const Repository& repository, SandboxSettings settings) {
    const std::string objects = TRY(objects_folder_text(repository));
    const std::string key = spare_key(objects, repository.object_format);
    std::optional<PreviewSandbox> taken;
    {
        std::lock_guard lock(spares_lock());
        auto& spares = spare_sandboxes();
        if (auto found = spares.find(key); found != spares.end()) {
            // The temporary folder may have been cleaned since the spare was made; without its
            // alternates file the sandbox could not find the repository's objects.
            if (is_young(found->second) &&
                is_regular_file_not_link(found->second.sandbox.folder() / "objects" / "info" / "alternates")) {
                taken.emplace(std::move(found->second.sandbox));
            }
            // If the spare was moved out above, its folder path is now empty and erasing the entry
            // deletes nothing on disk.
            spares.erase(found);  // a stale one is removed as it goes
        }
    }
    // Runs after the lock is released, so a slow `git init` does not hold up other users of the
    // pool.
    if (!taken) taken.emplace(TRY(make_bare_sandbox(objects, repository.object_format)));
    TRY(copy_shallow_file(repository, taken->folder()));
    taken->settings = std::move(settings);
    // A spare's deadline dates from when it was made: one prepared 5 minutes ago expired about 210
    // seconds ago, and its first command would be refused without this reset.
    taken->deadline = std::chrono::steady_clock::now() + kSandboxBudget;
    return std::move(*taken);
}

void prepare_spare_sandbox_later(const Repository& repository, SandboxSettings settings) {
    // The repository is captured by copy because the chore may run after the caller's object is
    // gone.
    chores().add([repository, settings = std::move(settings)]() mutable {
        prepare_spare_sandbox(repository, std::move(settings));
    });
}

void discard_sandbox_later(PreviewSandbox sandbox) {
    // std::function needs a copyable callable and PreviewSandbox can only be moved, hence the
    // shared pointer. Resetting it inside the chore lets the folder be deleted while the worker
    // has its queue unlocked, not when the chore object is destroyed.
    auto owned = std::make_shared<PreviewSandbox>(std::move(sandbox));
    chores().add([owned]() mutable { owned.reset(); });
}

void discard_spare_sandboxes() {
    // Declared before the lock so that it is destroyed after it: the folders are deleted once the
    // mutex is free.
    std::map<std::string, Spare> taken;
    std::lock_guard lock(spares_lock());
    spares_closed = true;
    taken.swap(spare_sandboxes());
}

// Returns a copy and leaves the spare in the pool. It is only a hint, as the spare may be taken or
// grow too old before the next take_preview_sandbox.
std::optional<SandboxSettings> spare_settings(const Repository& repository) {
    auto objects = objects_folder_text(repository);
    if (!objects) return std::nullopt;
    std::lock_guard lock(spares_lock());
    auto& spares = spare_sandboxes();
    auto found = spares.find(spare_key(*objects, repository.object_format));
    if (found == spares.end() || !is_young(found->second)) return std::nullopt;
    return found->second.sandbox.settings;
}

void prepare_spare_sandbox(const Repository& repository, SandboxSettings settings) {
    auto objects = objects_folder_text(repository);
    if (!objects) return;
    // Made before locking, since this runs git. Being declared ahead of the lock, an unwanted
    // sandbox is also deleted after the mutex is released.
    auto sandbox = make_bare_sandbox(*objects, repository.object_format);
    if (!sandbox) return;
    sandbox->settings = std::move(settings);
    std::lock_guard lock(spares_lock());
    if (spares_closed) return;  // the sandbox goes with this scope
    auto& spares = spare_sandboxes();
    const std::string key = spare_key(*objects, repository.object_format);
    // emplace would keep an existing entry, so the old one goes first. That also frees its place:
    // refreshing one of eight spares leaves seven and evicts no other repository's.
    spares.erase(key);
    // The map is ordered by key, so a full pool gives up the spare with the smallest key, not the
    // oldest one.
    if (spares.size() >= kSpareSandboxes) spares.erase(spares.begin());
    spares.emplace(key, Spare{std::move(*sandbox), std::chrono::steady_clock::now()});
}

// The time-out is fixed when the command is built, so build it just before running it: 30 seconds
// into the budget it gets 60.
Result<GitCommand> sandbox_git_command(const PreviewSandbox& sandbox) {
    const auto remaining = sandbox.deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
        return fail(ErrorKind::Timeout, "The preview took too long and was stopped.");
    }
    GitCommand command = GitCommand::in(sandbox.folder());
    command.timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining);
    command.answer_while_exiting = true;  // plumbing only: no hooks, helpers or transports here
    sandbox_environment(command);
    // These follow the isolating options and still precede the subcommand, which the caller
    // appends. Global configuration is switched off, so this is how the copied settings reach git.
    for (const auto& [key, value] : sandbox.settings) {
        command.arg("-c");
        command.arg(key + "=" + value);
    }
    return command;
}

}  // namespace tsl
