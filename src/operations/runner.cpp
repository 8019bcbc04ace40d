#include "operations/runner.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "ids.hpp"
#include "operations/activity.hpp"
#include "operations/ref_snapshot.hpp"
#include "repository/registry.hpp"
#include "repository/state.hpp"
#include "repository/trust.hpp"

namespace tsl {

std::string repository_lock_key(const std::filesystem::path& common_dir) {
    std::string key = common_dir.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

RepositoryLock repository_lock(AppState& state, const std::filesystem::path& common_dir) {
    std::shared_ptr<std::mutex> mutex;
    {
        auto locks = state.repository_locks.lock();
        auto& entry = (*locks)[repository_lock_key(common_dir)];
        if (!entry) entry = std::make_shared<std::mutex>();
        mutex = entry;
    }
    return RepositoryLock(std::move(mutex));
}

namespace detail {

Result<void> run_operation_steps(AppState& state, std::string_view repository_id, const OperationParams& params,
                                 const std::function<Result<void>(const Repository&)>& work) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    RepositoryLock lock = repository_lock(state, repository.common_dir);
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
    Result<void> result = fail(ErrorKind::Internal, "A background task failed.");
    try {
        result = work(repository);
    } catch (...) {
        thrown = std::current_exception();
    }

    // When the second snapshot fails nothing is known about what moved: record no changes and keep
    // the checkpoint, since the work may have moved the ref it protects.
    auto after = ref_snapshot(repository.root);
    const std::vector<RefChange> changes = after ? diff_ref_snapshots(before, *after) : std::vector<RefChange>{};
    const auto state_after = operation_in_progress(repository.git_dir);
    const bool stopped = state_after.has_value() && state_after != state_before;

    std::optional<std::string> kept_checkpoint;
    if (checkpoint) {
        const bool moved = std::any_of(changes.begin(), changes.end(),
                                       [&](const RefChange& c) { return c.name == checkpoint->ref_name; });
        if (moved || stopped || !after) {
            kept_checkpoint = checkpoint->id;
            std::vector<std::string> keep{checkpoint->id};
            if (params.keep_checkpoint) keep.push_back(*params.keep_checkpoint);
            prune_checkpoints(state, repository.root, repository_id, keep);
        } else {
            discard_checkpoint(state, repository.root, *checkpoint);
        }
    }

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
        entry.outcome = stopped ? ActivityOutcome::Stopped : ActivityOutcome::Succeeded;
    }
    entry.ref_changes = changes;
    entry.checkpoint_id = kept_checkpoint;
    if (auto recorded = record_activity(state.database, entry); !recorded) {
        std::fputs(fmt::format("activity: could not record an operation: {}\n", format_app_error(recorded.error())).c_str(),
                   stderr);
    }
    if (thrown) std::rethrow_exception(thrown);
    return result;
}

}  // namespace detail

}  // namespace tsl
