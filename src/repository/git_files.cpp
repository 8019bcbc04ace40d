/*
 * Cuts a slash-separated path inside the git directory into its components for
 * read_regular_file_below, and offers the same read as text with the bytes made valid UTF-8.
 */
#include "repository/git_files.hpp"

#include <vector>

#include "base/safe_files.hpp"
#include "base/text.hpp"

namespace tsl {

std::optional<std::string> read_git_dir_file(const std::filesystem::path& git_dir, std::string_view relative,
                                             std::size_t limit) {
    // Empty components (a doubled or trailing slash) are skipped; "." and ".." are refused below.
    std::vector<std::string_view> parts;
    // For example "rebase-merge//done" gives "rebase-merge" and "done"; slashes alone give no part
    // at all.
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const auto part = relative.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    // Refuse, because a truncated file would look like a complete one to the caller.
    return read_regular_file_below(git_dir, parts, limit, OverLimit::Refuse);
}

std::optional<std::string> git_path_text(const std::filesystem::path& git_dir, std::string_view relative) {
    auto bytes = read_git_dir_file(git_dir, relative);
    if (!bytes) return std::nullopt;
    return lossy_utf8(*bytes);
}

}  // namespace tsl
