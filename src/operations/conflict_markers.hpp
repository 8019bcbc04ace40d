// Which working files still hold conflict markers: conflict_marker_files_body reads the first
// 8 MiB of each named file itself (no git) and keeps the paths whose bytes have both a start line
// (seven '<') and an end line (seven '>'). Files are opened one folder at a time without following
// any symbolic link, so a path never leads outside the working folder; anything that is not a
// regular file, or cannot be read, is left out silently.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "base/repo_path.hpp"

namespace tsl {

inline constexpr std::size_t kConflictScanLimit = 8 * 1024 * 1024;

// True when the bytes hold a start-marker line and an end-marker line, in any order. A marker line
// is seven '<' (or '>') alone, or followed by a space or a carriage return.
bool has_conflict_markers(std::string_view bytes);

// The given paths (copies of the records, in their order, repeated when given twice) whose working
// files hold conflict markers; InvalidInput "Invalid repository path." for any refused path.
Result<std::vector<RepoPath>> conflict_marker_files_body(AppState& state, std::string_view repository_id,
                                                         const std::vector<RepoPath>& paths);

}  // namespace tsl
