/*
 * Builds the preview of a merge, rebase, cherry-pick or squash. build_preview fills the shared
 * fields, picks the kind's own builder by the operation's type, and ends with finish_preview,
 * which decides whether the preview may be executed. The snapshot id it records is what execution
 * later compares with the repository's current one. preview_operation_body wraps this for the
 * command and stores only a preview that was built without an error.
 */
#include "preview/builder.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "preview/merge_builder.hpp"
#include "preview/rebase_builder.hpp"
#include "preview/squash_builder.hpp"
#include "preview/store.hpp"
#include "repository/fingerprint.hpp"
#include "repository/registry.hpp"

namespace tsl {
namespace {

// The last step of every kind that produced a preview.
void finish_preview(Preview& preview) {
    // A blocked preview cannot run, so the warning about switching would be pointless there.
    if (preview.switches_branch && preview.blockers.empty()) {
        std::string_view branch = preview.plan.target_ref;
        // 11 is the length of "refs/heads/", so "refs/heads/topic" is shown as "topic".
        if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
        preview.warnings.push_back(fmt::format("Running this first switches your working tree to {}.", branch));
    }
    auto& blockers = preview.blockers;
    // std::unique drops only neighbouring repeats: A, A, B becomes A, B, while A, B, A keeps all
    // three.
    blockers.erase(std::unique(blockers.begin(), blockers.end()), blockers.end());
    // Relies on the blockers being complete, so this has to stay after the kind's builder has run.
    preview.executable = blockers.empty() && preview.confidence != PreviewConfidence::Unsupported;
}

}  // namespace

bool git_can_replay(const GitVersion& version) {
    // 2.44 gives false; 2.45 and 3.0 give true.
    return (version.major == 2 && version.minor >= 45) || version.major >= 3;
}

std::string replay_too_old_warning(const GitVersion& version) {
    return fmt::format(
        "Conflicts are not predicted: Git {}.{} is too old to simulate a rebase or cherry-pick (2.45 or newer is needed).",
        version.major, version.minor);
}

std::string default_merge_message(const ResolvedRevision& source, std::string_view target_label) {
    std::string description;
    if (source.name.starts_with("refs/heads/")) {
        description = fmt::format("branch '{}'", source.label);
    } else if (source.name.starts_with("refs/remotes/")) {
        description = fmt::format("remote-tracking branch '{}'", source.label);
    } else if (source.name.starts_with("refs/tags/")) {
        description = fmt::format("tag '{}'", source.label);
    } else {
        // A source whose name has none of the three ref prefixes is described by its object id and
        // not by its label.
        description = fmt::format("commit '{}'", source.id);
    }
    // Merging topic into develop gives "Merge branch 'topic' into develop"; into main or master it
    // is just "Merge branch 'topic'".
    if (target_label == "main" || target_label == "master") return "Merge " + description;
    return fmt::format("Merge {} into {}", description, target_label);
}

Result<Preview> build_preview(const Repository& repository, std::string_view repository_id,
                              const GitOperation& operation, const GitInfo& git_info) {
    Preview preview;
    // The merge preview starts the snapshot beside its own reads; the other kinds start from it.
    SnapshotRead snapshot(repository);
    if (!std::holds_alternative<MergeOperation>(operation)) snapshot.start();
    preview.id = new_uuid();
    preview.repository_id = std::string(repository_id);
    preview.operation = operation;
    const GitVersion& version = git_info.version;
    auto built = std::visit(
        [&](const auto& op) -> Result<void> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, MergeOperation>) {
                return build_merge_preview(preview, repository, snapshot, op, version);
            } else {
                // These builders take the finished snapshot as an argument, so it is awaited here.
                // If it failed, the error leaves the visitor in built, and the get after the visit
                // reports it.
                const auto& read = TRY(snapshot.get());
                if constexpr (std::is_same_v<T, RebaseOperation>)
                    return build_rebase_preview(preview, repository, read, op, version);
                if constexpr (std::is_same_v<T, CherryPickOperation>)
                    return build_cherry_pick_preview(preview, repository, read, op, version);
                if constexpr (std::is_same_v<T, SquashOperation>)
                    return build_squash_preview(preview, repository, read, op, version);
            }
        },
        operation);
    // The snapshot's failure comes first, as if it had been read before anything else.
    preview.snapshot_id = TRY(snapshot.get()).id;
    // The builder's own error was held in built until now and surfaces only when the snapshot
    // succeeded.
    TRY(std::move(built));
    finish_preview(preview);
    return preview;
}

Result<Preview> preview_operation_body(AppState& state, std::string_view repository_id, const GitOperation& operation) {
    const auto repository = TRY(resolve_repository(state, repository_id));
    const auto git_info = TRY(ensure_git_version(state));
    // The lambda limits the lock to the build: it is released on return, before the preview is
    // stored.
    auto preview = [&] {
        std::lock_guard building(state.operation_lock);
        return build_preview(repository, repository_id, operation, git_info);
    }();
    if (!preview) return preview;
    store_preview(state, *preview);
    return preview;
}

}  // namespace tsl
