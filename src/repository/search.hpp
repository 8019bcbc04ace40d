// Commit search over the whole history: search_commits looks the trimmed text up as a commit id
// (full or abbreviated), then as a case-insensitive fixed string in messages, then in authors,
// and merges the three lists without repeats into at most kMaxSearchResults commits, with a flag
// when more matches exist. Each git run goes to completion (no listing is kept).
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "repository/history.hpp"

namespace tsl {

struct AppState;

inline constexpr std::size_t kMaxSearchResults = 500;
inline constexpr std::size_t kMaxSearchText = 256;  // Unicode scalar values after trimming
inline constexpr std::chrono::seconds kSearchTimeout{60};

struct CommitSearchResult {
    std::vector<CommitSummary> commits;  // the id match, then message matches, then author matches
    bool truncated = false;              // more matches exist than were returned
};

nlohmann::ordered_json commit_search_to_json(CommitSearchResult result);

// The IPC body.
Result<CommitSearchResult> search_commits(AppState& state, std::string_view repository_id, std::string_view text);

}  // namespace tsl
