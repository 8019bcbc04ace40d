/*
 * Fills a Preview for copying commits onto another commit, once for a rebase and once for a
 * cherry-pick. Both builders resolve the names, record the target and its tip in the plan, check
 * the preconditions, collect warnings and assemble the graph of existing commits; then they either
 * replay in a sandbox or lay out planned nodes. A reason not to run the operation goes into
 * preview.blockers and the function still succeeds, while an error result stands for a failed
 * query or unusable input. Lists to replay run oldest first, whereas lists read for the graph come
 * newest first.
 */
#include "preview/rebase_builder.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "git/exec.hpp"
#include "preview/builder.hpp"
#include "preview/queries.hpp"
#include "preview/sandbox.hpp"
#include "preview/simulate.hpp"
#include "repository/object_id.hpp"

namespace tsl {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ids_of(const std::vector<ProposedCommit>& commits) {
    std::vector<std::string> ids;
    for (const auto& commit : commits) ids.push_back(commit.id);
    return ids;
}

// The pointer refers into the given vector, so it must not be kept across a change to that vector;
// nullptr means the id is not listed.
const ProposedCommit* find_commit(const std::vector<ProposedCommit>& commits, std::string_view id) {
    auto found = std::find_if(commits.begin(), commits.end(), [&](const ProposedCommit& c) { return c.id == id; });
    return found == commits.end() ? nullptr : &*found;
}

// One line of --cherry-mark output: '=' marks a commit whose patch also exists on the other side,
// '+' one that has no such twin.
struct MarkedCommit {
    char mark;
    std::string id;
};

// rev-list --cherry-mark lines: a mark character and a commit id.
Result<std::vector<MarkedCommit>> commits_to_replay(const fs::path& root, const std::string& onto,
                                                    const std::string& branch) {
    // The three-dot range covers both sides since the merge base, which lets git compare patches
    // across them; --right-only then keeps just the branch's side. --reverse gives the oldest
    // first, the order in which the commits must be replayed.
    GitCommand command = GitCommand::in(root);
    command.args = {"rev-list", "--reverse", "--right-only", "--no-merges", "--cherry-mark", onto + "..." + branch};
    auto output = TRY(run_git_checked(std::move(command)));
    std::vector<MarkedCommit> marked;
    std::string_view text = output.stdout_bytes;
    while (!text.empty()) {
        // A last line without a newline still counts: find returns npos, substr takes the rest and
        // text becomes empty, which ends the loop. A line "=4f2a..." is split into the mark '='
        // and the id "4f2a...".
        std::size_t end = text.find('\n');
        std::string line = output_text(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() < 2) continue;
        marked.push_back({line[0], line.substr(1)});
    }
    return marked;
}

// Replays in a sandbox and fills conflicts, dropped, changed files and created nodes.
Result<ReplayResult> replay_in_sandbox(Preview& preview, const Repository& repository,
                                       const GitConfigList& config, const std::string& onto,
                                       const std::string& old_tip, const std::vector<ProposedCommit>& commits) {
    auto sandbox = TRY(take_preview_sandbox(repository, sandbox_settings_from_list(config)));
    auto replay = TRY(replay_commits(sandbox, onto, commits));
    // Set after the replay has returned, so a failure in the sandbox never leaves a preview marked
    // as verified.
    preview.confidence = PreviewConfidence::SandboxVerified;
    // Appends instead of assigning, because a rebase has already listed the commits that git skips
    // as duplicates.
    preview.dropped.insert(preview.dropped.end(), replay.dropped.begin(), replay.dropped.end());
    preview.conflicts = replay.conflicts;
    // Without a result tree there is nothing to compare, and the changed files stay as they were.
    if (replay.result_tree) {
        const auto old_tree = TRY(sandbox_tree_of(sandbox, old_tip));
        TRY(changed_files_between(preview, sandbox, old_tree, *replay.result_tree));
    }
    return replay;
}

}  // namespace

Result<void> build_rebase_preview(Preview& preview, const Repository& repository, const RepositorySnapshot& snapshot,
                                  const RebaseOperation& operation, const GitVersion& version) {
    const auto& root = repository.root;
    const GitConfigList config(snapshot.config_list);
    const auto branch = TRY(resolve_local_branch(root, operation.branch));
    const auto onto = TRY(resolve_revision(root, operation.onto));
    preview.title = fmt::format("Rebase {} onto {}", branch.label, onto.label);
    preview.affected_refs = {branch.name};
    preview.plan.target_ref = branch.name;
    preview.plan.target_tip = branch.id;
    preview.plan.base_id = onto.id;
    // Runs before the early returns below, so their previews carry these blockers too. A blocker
    // found here does not stop the build.
    TRY(check_preview_preconditions(preview, repository, branch, true, snapshot, version));

    // For a branch A-B-C-D and onto B the base is B, so there is nothing to do. The same holds
    // when both names stand for one commit, which is why this test comes before the fast-forward
    // one. An empty optional never equals an id, so unrelated histories fall through to the next
    // check.
    const auto base = TRY(common_base(root, onto.id, branch.id));
    if (base == onto.id) {
        preview.confidence = PreviewConfidence::Exact;
        // An engaged but empty list says that there are no conflicts; leaving it unset would say
        // that none were predicted.
        preview.conflicts.emplace();
        preview.blockers.push_back(
            fmt::format("{} is already based on {}. There is nothing to rebase.", branch.label, onto.label));
        auto context = TRY(read_commit_list(root, {branch.id}, kNothingToDoGraph));
        preview.proposed_graph = ProposedGraph{std::move(context.commits), {}, {}, {}, context.truncated};
        return {};
    }
    if (!base) {
        preview.confidence = PreviewConfidence::Unsupported;
        preview.blockers.push_back(fmt::format("{} and {} have no history in common.", branch.label, onto.label));
        return {};
    }
    preview.merge_base = *base;
    TRY(collect_preview_warnings(repository, config, onto.id, preview.warnings));
    if (TRY(rev_list_count(root, {"--merges", onto.id + ".." + branch.id})) > 0) {
        preview.confidence = PreviewConfidence::Unsupported;
        preview.blockers.push_back(fmt::format(
            "{} contains merge commits. Rebasing would flatten them, which is not supported here.", branch.label));
        return {};
    }

    // "^base" stops both lists just before the merge base, which is then added once below as the
    // commit where the two sides meet.
    auto onto_side = TRY(read_commit_list(root, {onto.id, "^" + *base}, kRebaseOntoContext));
    auto branch_side = TRY(read_commit_list(root, {branch.id, "^" + *base}, kRebaseBranchContext));
    ProposedGraph graph;
    graph.commits = onto_side.commits;
    graph.commits.insert(graph.commits.end(), branch_side.commits.begin(), branch_side.commits.end());
    graph.commits.push_back(TRY(read_commit(root, *base)));
    graph.truncated = onto_side.truncated || branch_side.truncated;
    graph.abandoned = ids_of(branch_side.commits);

    // The branch has no commits of its own and only has to move forward to onto. Nothing is
    // replayed; the sandbox serves just to compare the two commits' files.
    if (*base == branch.id) {
        preview.confidence = PreviewConfidence::Exact;
        preview.conflicts.emplace();
        preview.plan.fast_forward = true;
        preview.may_require_non_fast_forward_push = false;
        graph.ref_moves = {{branch.name, branch.id, onto.id}};
        auto sandbox = TRY(take_preview_sandbox(repository, sandbox_settings_from_list(config)));
        TRY(changed_files_between(preview, sandbox, branch.id, onto.id));
        preview.proposed_graph = std::move(graph);
        return {};
    }

    std::vector<ProposedCommit> replay_list;
    for (const auto& [mark, id] : TRY(commits_to_replay(root, onto.id, branch.id))) {
        // branch_side stops at kRebaseBranchContext commits, newest first. With 320 commits to go
        // through, the oldest 20 are not in it and are read from git one by one.
        const ProposedCommit* known = find_commit(branch_side.commits, id);
        ProposedCommit commit = known ? *known : TRY(read_commit(root, id));
        // A skipped commit is reported as dropped but stays out of rewritten_commits and
        // plan.commit_ids, though it remains among the abandoned nodes of the graph.
        if (mark == '=') {
            preview.dropped.push_back({commit.id, commit.subject,
                                       fmt::format("The same change is already in {}, so Git skips it.", onto.label)});
            continue;
        }
        replay_list.push_back(std::move(commit));
    }
    preview.rewritten_commits = ids_of(replay_list);
    preview.plan.commit_ids = preview.rewritten_commits;
    if (!replay_list.empty()) {
        // Merges were ruled out above, so the list is a single line of descent: a ref that
        // contains any later commit of it also contains the first. One query on the oldest
        // therefore answers for the whole list. An empty list has no front and leaves the field
        // alone.
        preview.may_require_non_fast_forward_push = TRY(published_ref_containing(root, replay_list.front().id));
    }
    const auto blockers = TRY(prediction_blockers(config, version));
    // The limit itself is still allowed: 300 commits are replayed, 301 are not.
    const bool too_many = replay_list.size() > kRebaseReplayLimit;
    if (too_many || !blockers.empty() || !git_can_replay(version)) {
        if (too_many) {
            preview.warnings.push_back(fmt::format(
                "Conflicts are not predicted: more than {} commits would be replayed.", kRebaseReplayLimit));
        }
        preview.warnings.insert(preview.warnings.end(), blockers.begin(), blockers.end());
        // With the other two reasons excluded, the git version must be what prevented the replay,
        // so the message about it cannot appear beside an unrelated cause.
        if (!too_many && blockers.empty()) preview.warnings.push_back(replay_too_old_warning(version));
        graph.created = planned_graph_nodes(replay_list, onto.id);
    } else {
        auto replay = TRY(replay_in_sandbox(preview, repository, config, onto.id, branch.id, replay_list));
        graph.created = std::move(replay.nodes);
    }
    // The front of the created nodes is taken as the new tip, so both sources of nodes must put
    // the last copied commit first. When none was created, the branch lands on onto itself.
    graph.ref_moves = {{branch.name, branch.id, graph.created.empty() ? onto.id : graph.created.front().id}};
    preview.proposed_graph = std::move(graph);
    return {};
}

Result<void> build_cherry_pick_preview(Preview& preview, const Repository& repository, const RepositorySnapshot& snapshot,
                                       const CherryPickOperation& operation, const GitVersion& version) {
    const auto& root = repository.root;
    const GitConfigList config(snapshot.config_list);
    const auto target = TRY(resolve_local_branch(root, operation.target));
    // Counts the ids as given, duplicates included. The lower bound also guarantees that
    // picks.front() exists further down.
    if (operation.commits.empty() || operation.commits.size() > kCherryPickLimit) {
        return fail(ErrorKind::InvalidInput, fmt::format("Choose between 1 and {} commits.", kCherryPickLimit));
    }
    // Git lists a commit once even when it is named twice, so repeats are removed here; otherwise
    // the count check below would reject them as missing.
    std::vector<std::string> distinct;
    for (const auto& text : operation.commits) {
        if (!is_full_object_id(text)) return fail(invalid_object_id());
        if (std::find(distinct.begin(), distinct.end(), text) == distinct.end()) distinct.push_back(text);
    }
    // --no-walk lists the named commits without their ancestors, and "sorted" orders them by
    // commit time, newest first. Reversed below, a choice of C3, C1, C2 is picked as C1, C2, C3:
    // the order in the request has no effect.
    std::vector<std::string> revisions{"--no-walk=sorted"};
    revisions.insert(revisions.end(), distinct.begin(), distinct.end());
    auto listed = TRY(read_commit_list(root, revisions, kCherryPickLimit));
    std::vector<ProposedCommit> picks(listed.commits.rbegin(), listed.commits.rend());
    if (picks.size() != distinct.size()) return fail(missing_commits_error());

    const std::string label = distinct.size() == 1 ? short_id(picks.front().id) : fmt::format("{} commits", distinct.size());
    preview.title = fmt::format("Cherry-pick {} onto {}", label, target.label);
    preview.affected_refs = {target.name};
    // Picks are added on top of the target's tip and replace none of its commits.
    preview.may_require_non_fast_forward_push = false;
    preview.plan.target_ref = target.name;
    preview.plan.target_tip = target.id;
    preview.plan.commit_ids = ids_of(picks);
    TRY(check_preview_preconditions(preview, repository, target, true, snapshot, version));
    TRY(collect_preview_warnings(repository, config, target.id, preview.warnings));

    std::size_t contained = 0;
    // Goes through all picks instead of stopping at the first problem, so each unsuitable commit
    // gets its own blocker. Root and merge commits make the preview unsupported; one already in
    // the target's history is blocked but may still be replayed.
    for (const auto& pick : picks) {
        const std::string s = short_id(pick.id);
        if (pick.parents.empty()) {
            preview.confidence = PreviewConfidence::Unsupported;
            preview.blockers.push_back(fmt::format("{} is a root commit with no parent to compare against.", s));
        } else if (pick.parents.size() >= 2) {
            preview.confidence = PreviewConfidence::Unsupported;
            preview.blockers.push_back(fmt::format("{} is a merge commit. Cherry-picking merges is not supported here.", s));
        } else if (TRY(is_ancestor(root, pick.id, target.id))) {
            preview.blockers.push_back(fmt::format("{} is already part of {}.", s, target.label));
            ++contained;
        }
    }

    auto context = TRY(read_commit_list(root, {target.id}, kCherryPickContext));
    ProposedGraph graph;
    graph.commits = std::move(context.commits);
    // Adds a pick only when the context does not already show it, since a second entry would put
    // the same commit in the graph twice.
    for (const auto& pick : picks)
        if (!find_commit(graph.commits, pick.id)) graph.commits.push_back(pick);
    graph.truncated = context.truncated;
    // Has to follow the loop, which sets this confidence. The graph then shows existing commits
    // without created nodes or ref moves.
    if (preview.confidence == PreviewConfidence::Unsupported) {
        preview.proposed_graph = std::move(graph);
        return {};
    }

    const auto blockers = TRY(prediction_blockers(config, version));
    if (!blockers.empty() || !git_can_replay(version)) {
        preview.warnings.insert(preview.warnings.end(), blockers.begin(), blockers.end());
        if (blockers.empty()) preview.warnings.push_back(replay_too_old_warning(version));
        graph.created = planned_graph_nodes(picks, target.id);
    } else {
        // The target's tip is both the starting point of the replay and the old state, so the
        // changed files are what the picks add to the target.
        auto replay = TRY(replay_in_sandbox(preview, repository, config, target.id, target.id, picks));
        preview.plan.drop_empty_picks = !replay.dropped.empty();
        // Git would finish without moving the branch: there is nothing to run (said once per
        // commit already when every one of them is in the target's history).
        if (replay.dropped.size() == picks.size() && contained < picks.size()) {
            // With three picks all dropped and one of them contained, this blocker is added; with
            // all three contained, the loop above has already said it three times.
            preview.blockers.push_back(fmt::format(
                "The changes of every chosen commit are already in {}, so nothing is left to pick.", target.label));
        }
        graph.created = std::move(replay.nodes);
    }
    graph.ref_moves = {{target.name, target.id, graph.created.empty() ? target.id : graph.created.front().id}};
    preview.proposed_graph = std::move(graph);
    return {};
}

}  // namespace tsl
