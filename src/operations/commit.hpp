// Staging and committing: stage_paths_body adds chosen files to the index (repository lock and
// trust gate only); commit_files_body commits exactly the chosen files, or amends the last commit
// (with files, or only its message), as one operation of the runner, with a checkpoint of HEAD
// when amending. Paths reach git only as a NUL-separated list on standard input and the message
// only through a private temporary file, never on the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "base/repo_path.hpp"
#include "core/repository.hpp"

namespace tsl {

inline constexpr std::size_t kSummaryLength = 72;

struct CommitResult {
    std::string id;                       // the commit HEAD points at afterwards
    std::optional<std::string> replaced;  // when amending: the commit it replaced
    bool operator==(const CommitResult&) const = default;
};

// {"id", "replaced"}
nlohmann::ordered_json commit_result_to_json(const CommitResult& result);

// The message's first non-blank line, trimmed, at most 72 characters ("…" appended when cut).
std::string commit_summary(std::string_view message);

// Each path's bytes followed by NUL; InvalidInput "No files were given." for an empty list, or
// the path's own "Invalid repository path.".
Result<std::string> nul_joined_paths(const std::vector<RepoPath>& paths);

// git add of exactly those paths; unclassified failures become "The files were not staged.".
Result<void> stage_repo_paths(const Repository& repository, const std::vector<RepoPath>& paths);

// A failed commit run: the generic "Git reported an error." becomes OperationFailed "The commit
// was not created." (detail and hints kept); every other error is returned unchanged.
AppError commit_error(AppError error);

// Internal "HEAD does not point at a commit after committing."
AppError head_commit_after_commit();

// The IPC bodies.
Result<void> stage_paths_body(AppState& state, std::string_view repository_id, const std::vector<RepoPath>& paths);
Result<CommitResult> commit_files_body(AppState& state, std::string_view repository_id, const std::string& message,
                                       bool amend, const std::vector<RepoPath>& paths);

}  // namespace tsl
