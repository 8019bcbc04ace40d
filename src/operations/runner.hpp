// The operation runner: every command that changes a repository runs its Git work through
// run_operation, which resolves the repository, holds its operation lock (shared by all linked
// worktrees) for the whole operation, passes the trust gate, snapshots refs and the stopped
// operation before and after, takes a recovery checkpoint when asked, records one activity row
// and returns the work's own result unchanged. Example:
//   return run_operation(state, repository_id, {.kind = "deleteBranch", .summary = summary,
//                                               .checkpoint = CheckpointTarget::ref(full_name)},
//                        [&](const Repository& repo) -> Result<void> { ...git work... });
// stage_paths and delete_checkpoint take only repository_lock and the trust gate.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "operations/checkpoints.hpp"
#include "core/repository.hpp"

namespace tsl {

// What a command tells the runner before it starts.
struct OperationParams {
    std::string kind;     // the activity row's kind ("commit", "amend", ...)
    std::string summary;  // the row's summary and the checkpoint's reason
    std::optional<CheckpointTarget> checkpoint;  // absent: no checkpoint
    // Replaces require_trust when set (continue_operation's own check); its error ends the
    // operation before anything is recorded.
    std::function<Result<void>(const Repository&)> trust_gate;
    // A checkpoint the prune after this operation must not remove (the one being restored).
    std::optional<std::string> keep_checkpoint;
};

// A held operation lock of one repository; released (then its handle dropped) when destroyed.
class RepositoryLock {
public:
    explicit RepositoryLock(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

private:
    std::shared_ptr<std::mutex> mutex_;  // declared first: outlives the lock
    std::unique_lock<std::mutex> lock_;
};

// The key of a repository in AppState::repository_locks: its common git directory, normalised.
std::string repository_lock_key(const std::filesystem::path& common_dir);

// Finds or inserts the repository's mutex (the map's own mutex held only for that), then waits
// for it.
RepositoryLock repository_lock(AppState& state, const std::filesystem::path& common_dir);

namespace detail {
// The runner with the work's value kept by the caller: `work` reports only success or its error.
Result<void> run_operation_steps(AppState& state, std::string_view repository_id, const OperationParams& params,
                                 const std::function<Result<void>(const Repository&)>& work);
}  // namespace detail

// Runs `work` (callable as Result<T>(const Repository&)) as one operation and returns its result,
// or the error that ended the operation before the work ran (repository lookup, trust gate,
// first snapshot, checkpoint creation; then no activity row is written). A work that throws is
// recorded as failed ("A background task failed.") and the exception is rethrown.
template <class Work>
auto run_operation(AppState& state, std::string_view repository_id, const OperationParams& params, Work&& work)
    -> std::invoke_result_t<Work&, const Repository&> {
    using WorkResult = std::invoke_result_t<Work&, const Repository&>;
    std::optional<WorkResult> outcome;
    auto steps = detail::run_operation_steps(state, repository_id, params, [&](const Repository& repo) -> Result<void> {
        outcome.emplace(work(repo));
        if (*outcome) return {};
        return std::unexpected(outcome->error());
    });
    if (outcome) return std::move(*outcome);
    return std::unexpected(std::move(steps).error());
}

}  // namespace tsl
