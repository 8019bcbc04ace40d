// The records of previews: the operation a preview names (GitOperation, read from the page's JSON
// by read_git_operation), the Preview itself with its sub-records and the plan that only the
// executor reads, and their JSON forms (preview_to_json writes every published field, with null
// where a value is absent; the plan never crosses the IPC boundary).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"

namespace tsl {

struct MergeOperation {
    std::string source;  // branch, tag or commit to merge (full ref name or id)
    std::string target;  // short name of the local branch that receives the merge
    bool no_fast_forward = false;
    bool operator==(const MergeOperation&) const = default;
};
struct RebaseOperation {
    std::string branch;  // short name of the local branch to rebase
    std::string onto;    // full ref name or commit id
    bool operator==(const RebaseOperation&) const = default;
};
struct CherryPickOperation {
    std::vector<std::string> commits;
    std::string target;  // short local branch name
    bool operator==(const CherryPickOperation&) const = default;
};
struct SquashOperation {
    std::string branch;   // short local branch name
    std::string base;     // the commit just below the combined commits
    std::string message;  // the combined commit's message
    bool operator==(const SquashOperation&) const = default;
};

using GitOperation = std::variant<MergeOperation, RebaseOperation, CherryPickOperation, SquashOperation>;

// "merge", "rebase", "cherryPick", "squash": the JSON tag, also the activity kind.
std::string_view operation_kind_name(const GitOperation& operation);

// The page's {"kind", ...} object; fields not listed for the kind are ignored. Refusals are the
// JSON reader's texts ("missing field `message`", "unknown variant `x`, expected one of ...").
JsonRead<GitOperation> read_git_operation(const nlohmann::json& value);
// {"kind", then the kind's fields in their fixed order}
nlohmann::ordered_json git_operation_to_json(const GitOperation& operation);

enum class PreviewConfidence : std::uint8_t { Exact, SandboxVerified, Structural, Unsupported };
std::string_view confidence_json_name(PreviewConfidence confidence);  // "sandboxVerified"

enum class ProposedCommitState : std::uint8_t { Existing, Created, Conflicted, Pending };
std::string_view commit_state_json_name(ProposedCommitState state);  // "conflicted"

struct DroppedCommit {
    std::string id, subject, reason;
    bool operator==(const DroppedCommit&) const = default;
};

// A commit of a graph: an existing one, or a predicted one whose id is "preview:<n>".
struct ProposedCommit {
    std::string id;
    std::vector<std::string> parents;  // first parent first
    std::string subject;
    std::string author;  // author name
    ProposedCommitState state = ProposedCommitState::Existing;
    std::optional<std::string> replaces;  // the existing commit this one replaces
    bool operator==(const ProposedCommit&) const = default;
};

struct RefMove {
    std::string name, from, to;
    bool operator==(const RefMove&) const = default;
};

struct ProposedGraph {
    std::vector<ProposedCommit> commits;  // the commits around the operation as they are now
    std::vector<ProposedCommit> created;  // the commits the operation would make
    std::vector<RefMove> ref_moves;
    std::vector<std::string> abandoned;  // existing commits the moved refs would no longer reach
    bool truncated = false;
    bool operator==(const ProposedGraph&) const = default;
};

struct PreviewFileChange {
    std::string path;
    std::optional<std::string> old_path;  // renamed or copied files only
    std::string status;                   // one letter
    bool operator==(const PreviewFileChange&) const = default;
};

struct PreviewConflict {
    std::vector<std::string> paths;
    std::string kind;  // "content", "modify/delete", ..., "unknown"
    std::string message;
    std::optional<std::string> commit;  // the replayed commit where it arises
    bool operator==(const PreviewConflict&) const = default;
};

// What the executor runs; set by the builder, never serialised. Fields a kind does not use are
// left as they are.
struct PreviewPlan {
    std::string target_ref;  // refs/heads/<name>
    std::string target_tip;  // its commit when the preview was built
    std::string source_id;   // merge
    std::string base_id;     // rebase: onto; squash: the combined commit's parent
    std::vector<std::string> commit_ids;  // cherry-pick: picking order; squash: newest first
    std::string merge_message;
    bool fast_forward = false;
    bool drop_empty_picks = false;
    bool operator==(const PreviewPlan&) const = default;
};

inline constexpr std::size_t kChangedFilesListed = 500;

struct Preview {
    std::string id;
    std::string repository_id;
    std::string snapshot_id;
    GitOperation operation;
    std::string title;
    PreviewConfidence confidence = PreviewConfidence::Structural;
    std::vector<std::string> affected_refs;
    std::optional<std::string> merge_base;
    std::vector<std::string> rewritten_commits;
    std::vector<DroppedCommit> dropped;
    std::optional<ProposedGraph> proposed_graph;
    std::optional<std::vector<PreviewFileChange>> changed_files;  // at most 500
    std::optional<std::uint64_t> changed_files_total;
    std::optional<std::string> result_tree;
    std::optional<std::vector<PreviewConflict>> conflicts;  // none: not predicted; empty: none expected
    std::optional<bool> may_require_non_fast_forward_push;
    bool switches_branch = false;
    std::vector<std::string> warnings;
    std::vector<std::string> blockers;
    bool executable = false;
    PreviewPlan plan;
    bool operator==(const Preview&) const = default;
};

nlohmann::ordered_json proposed_commit_to_json(const ProposedCommit& commit);
nlohmann::ordered_json preview_conflict_to_json(const PreviewConflict& conflict);
nlohmann::ordered_json file_change_to_json(const PreviewFileChange& change);
// The twenty published fields in their fixed order.
nlohmann::ordered_json preview_to_json(const Preview& preview);

}  // namespace tsl
