/*
 * Runs one operation on a repository as a fixed sequence under that repository's mutex.
 * run_operation_steps takes the lock, checks trust, snapshots the refs and makes the requested
 * checkpoint; it then calls the work, snapshots again, decides whether the checkpoint stays and
 * writes an activity row. The mutexes live in a table in AppState, keyed by repository_lock_key.
 * An error before the work returns early without a row; once the work has been called, a row is
 * attempted whether it succeeded, failed or threw.
 */
#include "operations/runner.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "operations/activity.hpp"
#include "operations/ref_snapshot.hpp"
#include "repository/registry.hpp"
#include "repository/state.hpp"
#include "repository/trust.hpp"

namespace tsl {

std::string repository_lock_key(const std::filesystem::path& common_dir) {
    // Different spellings of a folder must give one key, or they would get separate mutexes:
    // /a/./b/ normalizes to /a/b/ and the loop trims it to /a/b. The size test keeps the root "/"
    // from becoming empty.
    std::string key = common_dir.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

RepositoryLock repository_lock(AppState& state, const std::filesystem::path& common_dir) {
    std::shared_ptr<std::mutex> mutex;
    {
        // The scope ends before RepositoryLock receives the mutex, so the table is not held while
        // a busy repository is waited for. Indexing creates a null entry for a new key; the first
        // caller fills it and later ones share that mutex.
        auto locks = state.repository_locks.lock();
        auto& entry = (*locks)[repository_lock_key(common_dir)];
        if (!entry) entry = std::make_shared<std::mutex>();
        mutex = entry;
    }
    return RepositoryLock(std::move(mutex));
}

namespace {

// Keeps the checkpoint when its ref moved, a new stopped operation appeared, or nothing is known
// about what moved (the second snapshot failed); only then are older checkpoints pruned. Otherwise
// discards it. Returns the kept checkpoint's id.
std::optional<std::string> decide_checkpoint(AppState& state, const Repository& repository,
                                             std::string_view repository_id, const OperationParams& params,
                                             const CheckpointRow& checkpoint, const std::vector<RefChange>& changes,
                                             bool stopped, bool changes_known) {
    // Only a change to the checkpoint's own ref counts: if refs/heads/main was saved and just a
    // tag changed, the checkpoint is discarded.
    const bool moved = std::any_of(changes.begin(), changes.end(),
                                   [&](const RefChange& c) { return c.name == checkpoint.ref_name; });
    if (!moved && !stopped && changes_known) {
        discard_checkpoint(state, repository.root, checkpoint);
        return std::nullopt;
    }
    std::vector<std::string> keep{checkpoint.id};
    if (params.keep_checkpoint) keep.push_back(*params.keep_checkpoint);
    prune_checkpoints(state, repository.root, repository_id, keep);
    return checkpoint.id;
}

// Writes the operation's row; a failure is only logged.
void record_operation(AppState& state, std::string_view repository_id, const OperationParams& params,
                      std::int64_t started_at, const Result<void>& result, bool stopped, std::vector<RefChange> changes,
                      std::optional<std::string> checkpoint_id) {
    ActivityEntry entry;
    entry.id = new_uuid();
    entry.repository_id = std::string(repository_id);
    entry.kind = params.kind;
    entry.summary = params.summary;
    entry.started_at = started_at;
    entry.finished_at = unix_millis_now();
    if (!result) {
        entry.outcome = ActivityOutcome::Failed;
        entry.message = result.error().message;
    } else {
        // Stopped is used only when the work returned success; a work that failed is Failed even
        // if it left an operation in progress.
        entry.outcome = stopped ? ActivityOutcome::Stopped : ActivityOutcome::Succeeded;
    }
    entry.ref_changes = std::move(changes);
    entry.checkpoint_id = std::move(checkpoint_id);
    if (auto recorded = record_activity(state.database, entry); !recorded) {
        std::fputs(fmt::format("activity: could not record an operation: {}\n", format_app_error(recorded.error())).c_str(),
                   stderr);
    }
}

}  // namespace

namespace detail {

Result<void> run_operation_steps(AppState& state, std::string_view repository_id, const OperationParams& params,
                                 const std::function<Result<void>(const Repository&)>& work) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    // Held until this function returns, so another operation run through here on the same common
    // dir cannot move refs between the two snapshots and have its changes recorded in this row.
    RepositoryLock lock = repository_lock(state, repository.common_dir);
    // A gate in the params replaces require_trust and does not add to it. Either one runs before
    // the checkpoint is made, so a refusal leaves none behind.
    if (params.trust_gate) {
        TRY(params.trust_gate(repository));
    } else {
        TRY(require_trust(repository));
    }

    const std::int64_t started_at = unix_millis_now();
    const RefSnapshot before = TRY(ref_snapshot(repository.root));
    const auto state_before = operation_in_progress(repository.git_dir);
    std::optional<CheckpointRow> checkpoint;
    if (params.checkpoint) {
        checkpoint = TRY(create_checkpoint(state, repository.root, repository_id, *params.checkpoint, params.summary));
    }

    // A work that throws still gets its snapshot, checkpoint decision and row (it may have moved
    // a ref already); the exception then goes on to the command's caller.
    std::exception_ptr thrown;
    // This value survives only when the work throws, and it makes the row Failed with this
    // message.
    Result<void> result = fail(ErrorKind::Internal, "A background task failed.");
    try {
        result = work(repository);
    } catch (...) {
        thrown = std::current_exception();
    }

    // When the second snapshot fails nothing is known about what moved: no changes are recorded.
    const auto after = ref_snapshot(repository.root);
    std::vector<RefChange> changes = after ? diff_ref_snapshots(before, *after) : std::vector<RefChange>{};
    const auto state_after = operation_in_progress(repository.git_dir);
    // An operation that was already in progress does not count: a merge before and after gives
    // false, nothing before and a merge after gives true.
    const bool stopped = state_after.has_value() && state_after != state_before;

    std::optional<std::string> kept_checkpoint;
    if (checkpoint) {
        kept_checkpoint = decide_checkpoint(state, repository, repository_id, params, *checkpoint, changes, stopped,
                                            after.has_value());
    }
    record_operation(state, repository_id, params, started_at, result, stopped, std::move(changes),
                     std::move(kept_checkpoint));
    if (thrown) std::rethrow_exception(thrown);
    return result;
}

}  // namespace detail

}  // namespace tsl
