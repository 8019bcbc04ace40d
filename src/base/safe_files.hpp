// Reading a file below a folder that someone else controls (a repository's git directory or its
// working tree). The file is reached one folder at a time without following any symbolic link,
// must be a regular file (checked on the open file), and is opened without blocking, so a FIFO, a
// device or a link to a private file yields nothing, never a hang or a leak.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

enum class OverLimit {
    Refuse,    // a file larger than the limit yields nothing
    Truncate,  // only the first `limit` bytes are read
};

// The bytes of the file named by `components` (folder names, then the file's own name; none of
// them empty, "." or "..") inside `base`. `base` itself may lie behind links of the user's own.
std::optional<std::string> read_regular_file_below(const std::filesystem::path& base,
                                                   const std::vector<std::string_view>& components,
                                                   std::size_t limit, OverLimit over_limit);

// Whether the path itself (not what a link there points to) is a regular file.
bool is_regular_file_not_link(const std::filesystem::path& path);

}  // namespace tsl
