// The computations a preview runs inside its sandbox: a three-way merge with git's merge-tree
// (simulate_merge, output read by parse_merge_tree_output), the replay of commits one by one onto a
// new base (replay_commits), and the files that differ between two trees (changed_files_between,
// output read by parse_name_status). planned_graph_nodes makes the predicted nodes of commits that
// are not simulated. Nothing here writes a ref or touches a working tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "preview/records.hpp"
#include "preview/sandbox.hpp"

namespace tsl {

struct MergeSimulation {
    std::string tree;                         // with conflicts: the files hold conflict markers
    std::vector<PreviewConflict> conflicts;   // empty when clean; none carries `commit`
    bool operator==(const MergeSimulation&) const = default;
};

struct ReplayResult {
    std::vector<ProposedCommit> nodes;        // newest first; dropped commits have none
    std::vector<DroppedCommit> dropped;       // in replay order
    std::vector<PreviewConflict> conflicts;   // those of the first conflicting commit
    std::optional<std::string> result_tree;   // absent when a conflict stopped the replay
};

// merge-tree --write-tree -z --messages --name-only [--merge-base=B] ours theirs, with .gitattributes
// read from `attribute_tree`. Exit 1 always yields at least one conflict.
Result<MergeSimulation> simulate_merge(const PreviewSandbox& sandbox, const std::optional<std::string>& merge_base,
                                       std::string_view ours, std::string_view theirs, std::string_view attribute_tree);

// The tree, the conflicted paths and the CONFLICT messages; none when there is no valid tree id.
std::optional<MergeSimulation> parse_merge_tree_output(std::string_view bytes);

// A failed merge-tree run: GitFailed becomes Unsupported "Git could not simulate this merge.".
AppError merge_simulation_failed(AppError error);
// Internal "Git's merge simulation output was not understood."
AppError merge_simulation_unreadable();

// The tree of a commit or tree, read in the sandbox.
Result<std::string> sandbox_tree_of(const PreviewSandbox& sandbox, std::string_view id);

// Replays `commits` (existing commit records, oldest first) onto `onto`.
Result<ReplayResult> replay_commits(const PreviewSandbox& sandbox, const std::string& onto,
                                    const std::vector<ProposedCommit>& commits);

// Predicted "created" nodes of commits (oldest first) stacked on `base`; newest first.
std::vector<ProposedCommit> planned_graph_nodes(const std::vector<ProposedCommit>& commits, const std::string& base);

// The sandbox's diff-tree command of changed_files_between without its two trees (a caller adds
// them, or feeds "<tree> <tree>" lines with --stdin), and the fields it fills from that output.
Result<GitCommand> changed_files_command(const PreviewSandbox& sandbox);
void set_changed_files(Preview& preview, std::string_view name_status, std::string result_tree);

// Sets the preview's changedFiles, changedFilesTotal and resultTree (= tree of `to`) together.
Result<void> changed_files_between(Preview& preview, const PreviewSandbox& sandbox, std::string_view from,
                                   std::string_view to);

struct NameStatusList {
    std::vector<PreviewFileChange> changes;  // at most kChangedFilesListed
    std::uint64_t total = 0;
};
// diff-tree -z --name-status output.
NameStatusList parse_name_status(std::string_view bytes);

}  // namespace tsl
