// Previewed execution: execute_operation_body takes the stored preview (so it runs at most once) and
// runs it under the operation runner with a checkpoint of the branch it moves. execute_preview is
// the Git work: it refuses when the repository's snapshot id differs from the preview's, switches to
// the target branch when the preview says so, runs the kind's one git command (a squash: commit-tree
// and update-ref), and checks that the branch moved. "conflicts" means git stopped for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "git/exec.hpp"
#include "preview/records.hpp"
#include "core/repository.hpp"

namespace tsl {

enum class ExecuteOutcome : std::uint8_t { Completed, Conflicts };
std::string_view execute_outcome_text(ExecuteOutcome outcome);  // "completed", "conflicts"

Result<ExecuteOutcome> execute_operation_body(AppState& state, std::string_view repository_id,
                                              std::string_view preview_id);

// True when git stopped with an operation in progress (conflicts), false when it completed.
Result<bool> execute_preview(const Repository& repository, const Preview& preview, std::uint32_t git_major,
                             std::uint32_t git_minor);

// git in the folder with exit codes 0, 1, 2 and 128 accepted.
Result<GitOutput> run_git_lenient(const std::filesystem::path& folder, std::vector<std::string> args);

// Exit 0: false; a stopped operation: true; otherwise classify_operation_failure.
Result<bool> step_outcome(const std::filesystem::path& git_dir, const GitOutput& output, std::string_view headline);

// Untracked files in the way, a lock file (classify_git_failure), or OperationFailed with the headline.
AppError classify_operation_failure(const GitOutput& output, std::string_view headline);

// The commit-tree + update-ref pair of a squash, with the oldest squashed commit's author.
Result<void> squash_commits(const std::filesystem::path& folder, const Preview& preview, std::string_view message);

}  // namespace tsl
