/*
 * Runs git's version command, turns its answer into a GitInfo and shapes that record as JSON.
 * ensure_git_version returns a cached record when there is one; otherwise the child's output goes
 * through output_text into parse_git_version, which reads each number with leading_number. A
 * failure at any step returns before the cache is written, so the next call tries again.
 */
#include "git/version.hpp"

#include <fmt/format.h>

#include "core/app_state.hpp"
#include "git/exec.hpp"
#include "base/text.hpp"

namespace tsl {

nlohmann::ordered_json git_info_to_json(const GitInfo& info) {
    nlohmann::ordered_json version;
    version["major"] = info.version.major;
    version["minor"] = info.version.minor;
    version["patch"] = info.version.patch;
    nlohmann::ordered_json out;
    out["versionText"] = info.version_text;
    out["version"] = std::move(version);
    out["executable"] = info.executable;
    out["minimumVersion"] = info.minimum_version;
    return out;
}

std::optional<std::uint32_t> leading_number(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // No digits is kept apart from the number zero: "0" gives 0, while "x1" and empty text give
    // none.
    if (digits == 0) return std::nullopt;
    auto value = parse_decimal(text.substr(0, digits));
    // The range is checked before narrowing, so 4294967296 gives none instead of wrapping to 0.
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

Result<GitInfo> parse_git_version(std::string_view answer, std::string_view executable) {
    auto unreadable = [&] {
        return fail(with_detail(make_error(ErrorKind::GitFailed, "Could not understand the Git version."), answer));
    };
    const std::string_view probe = trim_unicode_whitespace(answer);
    constexpr std::string_view prefix = "git version ";
    if (probe.size() < prefix.size() || !probe.starts_with(prefix)) return unreadable();
    const std::string_view version_text = trim_unicode_whitespace(probe.substr(prefix.size()));

    std::vector<std::string_view> pieces;
    // Splits at dots: "2.45.1.windows.1" gives five pieces, "2" first. A piece is pushed before
    // the loop can end, so pieces[0] exists even for empty text.
    for (std::size_t start = 0;;) {
        const auto dot = version_text.find('.', start);
        pieces.push_back(version_text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const auto major = leading_number(pieces[0]);
    if (!major || pieces.size() < 2) return unreadable();
    const auto minor = leading_number(pieces[1]);
    if (!minor) return unreadable();
    // The patch number is optional: "2.31" and "2.31.rc1" both give 0.
    std::uint32_t patch = 0;
    if (pieces.size() >= 3) patch = leading_number(pieces[2]).value_or(0);

    const std::string minimum = fmt::format("{}.{}", kMinimumGitVersion.major, kMinimumGitVersion.minor);
    // The minor number counts only when the majors are equal: 2.30 is refused, 3.0 passes. The
    // patch is not compared.
    if (*major < kMinimumGitVersion.major || (*major == kMinimumGitVersion.major && *minor < kMinimumGitVersion.minor)) {
        return fail(ErrorKind::GitTooOld,
                    fmt::format("Git {} is too old. Version {} or newer is required.", version_text, minimum),
                    {"Update Git, then restart the app."});
    }
    return GitInfo{std::string(version_text), {*major, *minor, patch}, std::string(executable), minimum};
}

Result<GitInfo> ensure_git_version(AppState& state) {
    if (auto cached = state.git_info.get()) return *cached;
    GitCommand command = GitCommand::without_folder().arg("version");
    GitOutput output = TRY(run_git_checked(std::move(command)));
    const auto& executable = find_git_executable();
    // The path is kept for display. Its bytes need not be UTF-8, which JSON output requires, hence
    // the lossy conversion.
    const std::string shown = executable ? lossy_utf8(executable->string()) : std::string();
    GitInfo info = TRY(parse_git_version(output_text(output.stdout_bytes), shown));
    return state.git_info.get_or_set(std::move(info));
}

}  // namespace tsl
