// The commit message git prepared when it stopped in a merge, cherry-pick or revert (the file
// MERGE_MSG of the working tree's own git directory), with git's comment lines removed, so the
// commit form can conclude the operation with git's own message. Only reads the file; runs no git.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tsl {

// Files larger than this are not read (git's prepared messages are a few KiB at most).
inline constexpr std::size_t kPreparedMessageLimit = 1024 * 1024;

// The cleaned message of MERGE_MSG in `git_dir`, or none when the file is missing, is not a
// regular file (a link is not followed), is larger than the cap, cannot be read, or holds only
// comments and blanks.
std::optional<std::string> read_prepared_message(const std::filesystem::path& git_dir);

// The message text without lines starting with "#", joined by line feeds and trimmed; none when
// nothing is left.
std::optional<std::string> clean_prepared_message(std::string_view bytes);

}  // namespace tsl
