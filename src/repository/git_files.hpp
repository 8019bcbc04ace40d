// Reading small files that git keeps in a repository's git directory (plan files of a stopped
// rebase, MERGE_MSG, ...). A hostile repository controls these paths, so a file is read only when
// it is a regular file reached without following any symbolic link below the git directory, and
// only up to a size cap: a FIFO, a device or a link to a private file yields nothing, never a hang.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tsl {

inline constexpr std::size_t kGitFileLimit = 16ull * 1024 * 1024;

// The bytes of `relative` (components separated by "/") inside `git_dir`, or none when a component
// is a symbolic link, the file is not a regular file, is larger than `limit` or cannot be read.
std::optional<std::string> read_git_dir_file(const std::filesystem::path& git_dir, std::string_view relative,
                                             std::size_t limit = kGitFileLimit);

// The same file as text, invalid UTF-8 replaced by U+FFFD; none when it cannot be read.
std::optional<std::string> git_path_text(const std::filesystem::path& git_dir, std::string_view relative);

}  // namespace tsl
