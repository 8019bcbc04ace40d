#include "preview/builder.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/concurrent.hpp"
#include "base/ids.hpp"
#include "preview/rebase_builder.hpp"
#include "preview/sandbox.hpp"
#include "preview/simulate.hpp"
#include "preview/squash_builder.hpp"
#include "preview/store.hpp"
#include "repository/fingerprint.hpp"
#include "repository/registry.hpp"

namespace tsl {
namespace {

constexpr std::size_t kMergeContext = 25;
constexpr std::size_t kNothingToMergeGraph = 5;

Result<void> build_merge_preview(Preview& preview, const Repository& repository, std::string_view tracked_status,
                                 const MergeOperation& operation, const GitVersion& version) {
    const auto& root = repository.root;
    const auto target = TRY(resolve_local_branch(root, operation.target));
    const auto source = TRY(resolve_revision(root, operation.source));
    preview.title = fmt::format("Merge {} into {}", source.label, target.label);
    preview.affected_refs = {target.name};
    preview.may_require_non_fast_forward_push = false;
    preview.plan.target_ref = target.name;
    preview.plan.target_tip = target.id;
    preview.plan.source_id = source.id;
    TRY(check_preview_preconditions(preview, repository, target, true, tracked_status, version));

    const auto base = TRY(common_base(root, target.id, source.id));
    if (base == source.id) {
        preview.confidence = PreviewConfidence::Exact;
        preview.conflicts.emplace();
        preview.changed_files.emplace();
        preview.changed_files_total = 0;
        preview.blockers.push_back(
            fmt::format("{} already contains {}. There is nothing to merge.", target.label, source.label));
        auto context = TRY(read_commit_list(root, {target.id}, kNothingToMergeGraph));
        preview.proposed_graph = ProposedGraph{std::move(context.commits), {}, {}, {}, context.truncated};
        return {};
    }
    if (!base) {
        preview.confidence = PreviewConfidence::Unsupported;
        preview.blockers.push_back(fmt::format(
            "{} and {} have no history in common. Merging unrelated histories is not supported here.", target.label,
            source.label));
        return {};
    }
    preview.merge_base = *base;
    preview.plan.fast_forward = *base == target.id && !operation.no_fast_forward;

    // The reads below are independent: they run side by side and are taken in their usual order.
    std::vector<std::string> warnings;
    Concurrent warned([&] { return collect_preview_warnings(repository, target.id, warnings); });
    Concurrent ours_read([&] { return read_commit_list(root, {target.id, "^" + *base}, kMergeContext); });
    Concurrent theirs_read([&] { return read_commit_list(root, {source.id, "^" + *base}, kMergeContext); });
    Concurrent base_read([&] { return read_commit(root, *base); });
    Concurrent sandbox_made([&] { return create_preview_sandbox(repository); });
    std::optional<Concurrent<Result<std::vector<std::string>>>> blockers_read;
    if (!preview.plan.fast_forward) blockers_read.emplace([&] { return prediction_blockers(root, version); });

    TRY(warned.get());
    preview.warnings.insert(preview.warnings.end(), warnings.begin(), warnings.end());
    auto ours = TRY(ours_read.get());
    auto theirs = TRY(theirs_read.get());
    ProposedGraph graph;
    graph.commits = std::move(ours.commits);
    graph.commits.insert(graph.commits.end(), theirs.commits.begin(), theirs.commits.end());
    graph.commits.push_back(TRY(base_read.get()));
    graph.truncated = ours.truncated || theirs.truncated;

    auto sandbox = TRY(sandbox_made.get());
    if (preview.plan.fast_forward) {
        preview.confidence = PreviewConfidence::Exact;
        preview.conflicts.emplace();
        graph.ref_moves = {{target.name, target.id, source.id}};
        TRY(changed_files_between(preview, sandbox, target.id, source.id));
        preview.title = fmt::format("Fast-forward {} to {}", target.label, source.label);
        preview.proposed_graph = std::move(graph);
        return {};
    }

    auto blockers = TRY(blockers_read->get());
    preview.plan.merge_message = default_merge_message(source, target.label);
    ProposedCommit node{"preview:0", {target.id, source.id}, preview.plan.merge_message, "",
                        ProposedCommitState::Created, std::nullopt};
    if (!blockers.empty()) {
        preview.warnings.insert(preview.warnings.end(), blockers.begin(), blockers.end());
    } else {
        auto merged = TRY(simulate_merge(sandbox, std::nullopt, target.id, source.id, target.id));
        preview.confidence = PreviewConfidence::SandboxVerified;
        if (!merged.conflicts.empty()) node.state = ProposedCommitState::Conflicted;
        preview.conflicts = std::move(merged.conflicts);
        const auto target_tree = TRY(sandbox_tree_of(sandbox, target.id));
        TRY(changed_files_between(preview, sandbox, target_tree, merged.tree));
    }
    graph.created = {std::move(node)};
    graph.ref_moves = {{target.name, target.id, "preview:0"}};
    preview.proposed_graph = std::move(graph);
    return {};
}

// The last step of every kind that produced a preview.
void finish_preview(Preview& preview) {
    if (preview.switches_branch && preview.blockers.empty()) {
        std::string_view branch = preview.plan.target_ref;
        if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
        preview.warnings.push_back(fmt::format("Running this first switches your working tree to {}.", branch));
    }
    auto& blockers = preview.blockers;
    blockers.erase(std::unique(blockers.begin(), blockers.end()), blockers.end());
    preview.executable = blockers.empty() && preview.confidence != PreviewConfidence::Unsupported;
}

}  // namespace

bool git_can_replay(const GitVersion& version) {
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
        description = fmt::format("commit '{}'", source.id);
    }
    if (target_label == "main" || target_label == "master") return "Merge " + description;
    return fmt::format("Merge {} into {}", description, target_label);
}

Result<Preview> build_preview(const Repository& repository, std::string_view repository_id,
                              const GitOperation& operation, const GitInfo& git_info) {
    Preview preview;
    const auto snapshot = TRY(read_repository_snapshot(repository));
    preview.snapshot_id = snapshot.id;
    const std::string_view status = snapshot.tracked_status;
    preview.id = new_uuid();
    preview.repository_id = std::string(repository_id);
    preview.operation = operation;
    const GitVersion& version = git_info.version;
    TRY(std::visit(
        [&](const auto& op) -> Result<void> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, MergeOperation>)
                return build_merge_preview(preview, repository, status, op, version);
            if constexpr (std::is_same_v<T, RebaseOperation>)
                return build_rebase_preview(preview, repository, status, op, version);
            if constexpr (std::is_same_v<T, CherryPickOperation>)
                return build_cherry_pick_preview(preview, repository, status, op, version);
            if constexpr (std::is_same_v<T, SquashOperation>)
                return build_squash_preview(preview, repository, status, op, version);
        },
        operation));
    finish_preview(preview);
    return preview;
}

Result<Preview> preview_operation_body(AppState& state, std::string_view repository_id, const GitOperation& operation) {
    const auto repository = TRY(resolve_repository(state, repository_id));
    const auto git_info = TRY(ensure_git_version(state));
    auto preview = [&] {
        std::lock_guard building(state.operation_lock);
        return build_preview(repository, repository_id, operation, git_info);
    }();
    if (!preview) return preview;
    store_preview(state, *preview);
    return preview;
}

}  // namespace tsl
