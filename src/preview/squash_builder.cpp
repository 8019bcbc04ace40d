/*
 * Fills a Preview for squashing the commits between a base and a branch tip, using just queries on
 * the repository. The steps run from cheap refusals to the full result: resolve both ends, check
 * preconditions, check ancestry, read the range, then build the graph. An invalid or missing base
 * is returned as an error, while a squash that cannot be offered is a success whose preview
 * carries blockers. Some blockers end the work early; others let the rest of the preview be built
 * so that it can still be shown.
 */
#include "preview/squash_builder.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "preview/queries.hpp"
#include "repository/object_id.hpp"
#include "repository/state.hpp"
#include "base/text.hpp"

namespace tsl {

Result<void> build_squash_preview(Preview& preview, const Repository& repository, const RepositorySnapshot& snapshot,
                                  const SquashOperation& operation, const GitVersion& version) {
    const auto& root = repository.root;
    const auto branch = TRY(resolve_local_branch(root, operation.branch));
    if (!is_full_object_id(operation.base)) return fail(invalid_object_id());
    const auto resolved = TRY(resolve_commit(root, operation.base));
    if (!resolved) return fail(missing_commit_error());
    const std::string base = *resolved;

    preview.affected_refs = {branch.name};
    preview.confidence = PreviewConfidence::Exact;
    // An empty list that is present states that there are no conflicts or changed files, which
    // differs from a value that was never set.
    preview.conflicts.emplace();
    preview.changed_files.emplace();
    preview.changed_files_total = 0;
    preview.plan.target_ref = branch.name;
    preview.plan.target_tip = branch.id;
    preview.plan.base_id = base;
    TRY(check_preview_preconditions(preview, repository, branch, false, snapshot, version));
    // Must follow the precondition check, which is handed the preview, so that this value is the
    // one that stays.
    preview.switches_branch = false;  // a squash moves the branch with update-ref only

    // A base equal to the tip leaves nothing to squash, and the ancestry query is then skipped.
    if (base == branch.id || !TRY(is_ancestor(root, base, branch.id))) {
        preview.confidence = PreviewConfidence::Unsupported;
        preview.title = fmt::format("Squash commits on {}", branch.label);
        preview.blockers.push_back(fmt::format("The chosen commits are not on {}.", branch.label));
        return {};
    }
    const std::string range = base + ".." + branch.id;
    // One walk in the usual case: a range within the limit is counted from its own records.
    auto list = TRY(read_commit_list(root, {range}, kSquashLimit));
    // A truncated list is shorter than the range, so its size would understate the count in the
    // title; git is asked instead.
    const auto count = list.truncated ? TRY(rev_list_count(root, {range})) : list.commits.size();
    preview.title = fmt::format("Squash {} commits on {} into one", count, branch.label);
    // Does not return: the preview is still completed for a single commit, as it is for an empty
    // message below.
    if (count < 2) preview.blockers.push_back("Choose at least two commits to squash.");
    // The same rule as for the count: a cut-off list could miss a merge, so git counts merges over
    // the whole range.
    const bool has_merges = list.truncated ? TRY(rev_list_count(root, {"--merges", range})) > 0
                                           : std::any_of(list.commits.begin(), list.commits.end(),
                                                         [](const ProposedCommit& c) { return c.parents.size() >= 2; });
    if (has_merges) {
        preview.confidence = PreviewConfidence::Unsupported;
        preview.blockers.push_back("The range contains merge commits, which cannot be squashed here.");
        return {};
    }
    const std::string_view message = trim_unicode_whitespace(operation.message);
    if (message.empty()) preview.blockers.push_back("Enter a message for the combined commit.");
    if (list.truncated) {
        preview.confidence = PreviewConfidence::Unsupported;
        preview.blockers.push_back(fmt::format("Squashing more than {} commits is not supported here.", kSquashLimit));
        return {};
    }
    // The squashed commit keeps the tip's tree unchanged.
    preview.result_tree = TRY(repo_tree_of(root, branch.id));
    for (const auto& commit : list.commits) preview.rewritten_commits.push_back(commit.id);
    preview.plan.commit_ids = preview.rewritten_commits;
    if (!list.commits.empty()) {
        // One query on the last entry, taken as the oldest, is enough: without merges the range is
        // a single line, so a ref that contains a later commit contains the oldest too.
        preview.may_require_non_fast_forward_push = TRY(published_ref_containing(root, list.commits.back().id));
    }

    ProposedGraph graph;
    graph.commits = list.commits;
    // The base is added because the new node names it as parent.
    graph.commits.push_back(TRY(read_commit(root, base)));
    ProposedCommit node;
    node.id = "preview:0";
    node.parents = {base};
    // Without a line break find gives npos and the whole message is the subject; "Fix parser", a
    // blank line and "Details" gives "Fix parser".
    node.subject = std::string(message.substr(0, message.find('\n')));
    node.author = list.commits.empty() ? "" : list.commits.back().author;
    node.state = ProposedCommitState::Created;
    graph.created = {std::move(node)};
    // The target must match node.id above, as it links the branch move to the new node.
    graph.ref_moves = {{branch.name, branch.id, "preview:0"}};
    graph.abandoned = preview.rewritten_commits;
    preview.proposed_graph = std::move(graph);
    return {};
}

}  // namespace tsl
