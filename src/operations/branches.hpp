// Branch names and branch commands: branch_name_problem says why a text cannot name a new local
// branch; run_branch_command runs one branch-changing git command and turns git's refusal into a
// plain-language AppError under the caller's headline; the *_body functions are the six branch
// operations of the runner (never stashing, discarding or forcing; deletes are git's safe one).
// create_branch_at is create_branch's Git work, also used to restore a checkpoint to a new branch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "core/repository.hpp"

namespace tsl {

inline constexpr std::string_view kBranchNotCreated = "The branch was not created.";
inline constexpr std::string_view kBranchNotSwitched = "The branch was not switched.";
inline constexpr std::string_view kCommitNotCheckedOut = "The commit was not checked out.";
inline constexpr std::string_view kBranchNotRenamed = "The branch was not renamed.";
inline constexpr std::string_view kBranchNotDeleted = "The branch was not deleted.";

// The first problem of `name` as a new local branch name in the repository at `root` (one
// sentence), none when it can be used. Git failures are errors, never problems.
Result<std::optional<std::string>> branch_name_problem(const std::filesystem::path& root, std::string_view name);

// Whether refs/heads/<name> exists.
Result<bool> local_branch_exists(const std::filesystem::path& root, std::string_view name);

// Runs git with `args` in `root` (exit 0, 1 and 128 accepted); a refusal becomes an AppError
// classified from git's error output, or OperationFailed `headline` when it is not recognised.
Result<void> run_branch_command(const std::filesystem::path& root, const std::vector<std::string>& args,
                                std::string_view headline);

// OperationFailed `message` with git's text (redacted, when not blank) as detail, no hints.
AppError branch_failure_error(std::string_view git_text, std::string_view message);

// Creates `name` at `start_id` without an upstream, switching to it when asked (not in a bare
// repository). The name is checked first, then the id (40 or 64 hex digits).
Result<void> create_branch_at(const Repository& repository, std::string_view name, std::string_view start_id,
                              bool switch_to);

// The first seven bytes of an id, or the whole text when cutting would split a character.
std::string short_object_id(std::string_view object_id);

// get_branch_name_problem: no lock, no trust gate, no activity.
Result<std::optional<std::string>> get_branch_name_problem_body(AppState& state, std::string_view repository_id,
                                                                std::string_view name);

// The six operations (each one activity row; see the runner).
Result<void> create_branch_body(AppState& state, std::string_view repository_id, const std::string& name,
                                const std::string& start_id, bool switch_to);
Result<void> switch_branch_body(AppState& state, std::string_view repository_id, const std::string& name);
Result<void> checkout_commit_body(AppState& state, std::string_view repository_id, const std::string& object_id);
Result<void> track_remote_branch_body(AppState& state, std::string_view repository_id, const std::string& remote_ref,
                                      const std::string& name);
Result<void> rename_branch_body(AppState& state, std::string_view repository_id, const std::string& old_name,
                                const std::string& new_name);
Result<void> delete_branch_body(AppState& state, std::string_view repository_id, const std::string& name);

}  // namespace tsl
