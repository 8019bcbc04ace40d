/*
 * Translates between the preview records and JSON: it reads the operation of a request and writes
 * a whole preview as the answer. Reading picks the operation type from "kind" and stops at the
 * first bad field with a message text. Writing starts at preview_to_json, which hands nested
 * records to the smaller functions, and ordered_json keeps the keys in the order they are
 * assigned. A missing optional value is written as null at the top level of a preview, but inside
 * commits, conflicts and file changes its key is left out.
 */
#include "preview/records.hpp"

#include <fmt/format.h>

namespace tsl {
namespace {

using nlohmann::ordered_json;

// Tests whether a value is present, not what it is, so an optional holding false or 0 is written
// as such and only an empty one becomes null.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

// Starts from an explicit array because a default-constructed JSON value is null: an empty list
// has to come out as [].
ordered_json texts_json(const std::vector<std::string>& texts) {
    ordered_json out = ordered_json::array();
    for (const auto& text : texts) out.push_back(text);
    return out;
}

// Reads one required field of the operation object.
template <class T, class Reader>
JsonRead<T> field(const nlohmann::json& object, std::string_view name, Reader read) {
    // Only an absent key counts as missing. A key whose value is null is found and goes to the
    // reader, which decides what to do with it.
    auto found = object.find(std::string(name));
    if (found == object.end()) return std::unexpected(missing_field_text(name));
    return read(*found);
}

// A statement expression: it yields the field's value, or returns the error from the function in
// which it is used. It therefore works only where the return type can be built from that
// std::unexpected.
#define TRY_FIELD(...)                                                         \
    ({                                                                         \
        auto&& tsl_field_ = (__VA_ARGS__);                                     \
        if (!tsl_field_) return std::unexpected(std::move(tsl_field_).error()); \
        std::move(tsl_field_).value();                                         \
    })

ordered_json graph_to_json(const ProposedGraph& graph) {
    ordered_json commits = ordered_json::array();
    for (const auto& commit : graph.commits) commits.push_back(proposed_commit_to_json(commit));
    ordered_json created = ordered_json::array();
    for (const auto& commit : graph.created) created.push_back(proposed_commit_to_json(commit));
    ordered_json moves = ordered_json::array();
    // Each braced list of pairs starting with a string is turned into a JSON object, not into an
    // array of arrays.
    for (const auto& move : graph.ref_moves) moves.push_back({{"name", move.name}, {"from", move.from}, {"to", move.to}});
    ordered_json out;
    out["commits"] = std::move(commits);
    out["created"] = std::move(created);
    out["refMoves"] = std::move(moves);
    out["abandoned"] = texts_json(graph.abandoned);
    out["truncated"] = graph.truncated;
    return out;
}

}  // namespace

std::string_view operation_kind_name(const GitOperation& operation) {
    // Indexed by the position of the variant's alternative, so this order must follow the
    // declaration of GitOperation; index 1 gives "rebase". The names must also match the kinds
    // compared in read_git_operation.
    static constexpr std::string_view names[] = {"merge", "rebase", "cherryPick", "squash"};
    return names[operation.index()];
}

// Checks the value's type, then the presence, type and spelling of "kind", so each mistake gets
// its own message. Fields are read in a fixed order and the first failure is reported: a rebase
// with neither "branch" nor "onto" names "branch". Keys that are not asked for are ignored.
JsonRead<GitOperation> read_git_operation(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type_text(value, "internally tagged enum GitOperation"));
    auto kind_field = value.find("kind");
    if (kind_field == value.end()) return std::unexpected(missing_field_text("kind"));
    if (!kind_field->is_string()) return std::unexpected(invalid_type_text(*kind_field, "variant identifier"));
    const std::string kind = kind_field->get<std::string>();
    if (kind == "merge") {
        MergeOperation op;
        op.source = TRY_FIELD(field<std::string>(value, "source", read_json_string));
        op.target = TRY_FIELD(field<std::string>(value, "target", read_json_string));
        op.no_fast_forward = TRY_FIELD(field<bool>(value, "noFastForward", read_json_bool));
        return op;
    }
    if (kind == "rebase") {
        RebaseOperation op;
        op.branch = TRY_FIELD(field<std::string>(value, "branch", read_json_string));
        op.onto = TRY_FIELD(field<std::string>(value, "onto", read_json_string));
        return op;
    }
    if (kind == "cherryPick") {
        CherryPickOperation op;
        op.commits = TRY_FIELD(field<std::vector<std::string>>(value, "commits", read_json_strings));
        op.target = TRY_FIELD(field<std::string>(value, "target", read_json_string));
        return op;
    }
    if (kind == "squash") {
        SquashOperation op;
        op.branch = TRY_FIELD(field<std::string>(value, "branch", read_json_string));
        op.base = TRY_FIELD(field<std::string>(value, "base", read_json_string));
        op.message = TRY_FIELD(field<std::string>(value, "message", read_json_string));
        return op;
    }
    // The comparison is exact, so "cherrypick" ends up here as well. A new kind needs its own
    // branch above and a place in this list.
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `merge`, `rebase`, `cherryPick`, `squash`", kind));
}

// Writes the same keys that read_git_operation expects, so the output can be read back as the same
// operation. A renamed field must change in both functions.
ordered_json git_operation_to_json(const GitOperation& operation) {
    ordered_json out;
    out["kind"] = operation_kind_name(operation);
    // The alternative is chosen at compile time, since the types have different members. decay_t
    // strips the const reference from op, without which none of the is_same_v tests would match.
    // The last branch takes whatever is left, which is the squash.
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, MergeOperation>) {
                out["source"] = op.source;
                out["target"] = op.target;
                out["noFastForward"] = op.no_fast_forward;
            } else if constexpr (std::is_same_v<T, RebaseOperation>) {
                out["branch"] = op.branch;
                out["onto"] = op.onto;
            } else if constexpr (std::is_same_v<T, CherryPickOperation>) {
                out["commits"] = texts_json(op.commits);
                out["target"] = op.target;
            } else {
                out["branch"] = op.branch;
                out["base"] = op.base;
                out["message"] = op.message;
            }
        },
        operation);
    return out;
}

// The enum's numeric value is the index, so the names must stay in the order in which
// PreviewConfidence declares its values.
std::string_view confidence_json_name(PreviewConfidence confidence) {
    static constexpr std::string_view names[] = {"exact", "sandboxVerified", "structural", "unsupported"};
    return names[static_cast<int>(confidence)];
}

// Relies on the declaration order of ProposedCommitState in the same way.
std::string_view commit_state_json_name(ProposedCommitState state) {
    static constexpr std::string_view names[] = {"existing", "created", "conflicted", "pending"};
    return names[static_cast<int>(state)];
}

ordered_json proposed_commit_to_json(const ProposedCommit& commit) {
    ordered_json out;
    out["id"] = commit.id;
    out["parents"] = texts_json(commit.parents);
    out["subject"] = commit.subject;
    out["author"] = commit.author;
    out["state"] = commit_state_json_name(commit.state);
    // Existing commits have no `replaces`, and for them the key is absent, not null.
    if (commit.replaces) out["replaces"] = *commit.replaces;
    return out;
}

ordered_json preview_conflict_to_json(const PreviewConflict& conflict) {
    ordered_json out;
    out["paths"] = texts_json(conflict.paths);
    out["kind"] = conflict.kind;
    out["message"] = conflict.message;
    // The key appears only when the conflict is tied to a particular commit.
    if (conflict.commit) out["commit"] = *conflict.commit;
    return out;
}

ordered_json file_change_to_json(const PreviewFileChange& change) {
    ordered_json out;
    out["path"] = change.path;
    // Written between path and status when there is an earlier path; otherwise the key is omitted.
    if (change.old_path) out["oldPath"] = *change.old_path;
    out["status"] = change.status;
    return out;
}

ordered_json preview_to_json(const Preview& preview) {
    ordered_json out;
    out["id"] = preview.id;
    out["repositoryId"] = preview.repository_id;
    out["snapshotId"] = preview.snapshot_id;
    out["operation"] = git_operation_to_json(preview.operation);
    out["title"] = preview.title;
    out["confidence"] = confidence_json_name(preview.confidence);
    out["affectedRefs"] = texts_json(preview.affected_refs);
    out["mergeBase"] = optional_json(preview.merge_base);
    out["rewrittenCommits"] = texts_json(preview.rewritten_commits);
    ordered_json dropped = ordered_json::array();
    for (const auto& d : preview.dropped) dropped.push_back({{"id", d.id}, {"subject", d.subject}, {"reason", d.reason}});
    out["dropped"] = std::move(dropped);
    out["proposedGraph"] = preview.proposed_graph ? graph_to_json(*preview.proposed_graph) : ordered_json(nullptr);
    // null and [] differ: null means that no file list was worked out, [] that the comparison
    // found no changed files.
    if (preview.changed_files) {
        ordered_json files = ordered_json::array();
        for (const auto& change : *preview.changed_files) files.push_back(file_change_to_json(change));
        out["changedFiles"] = std::move(files);
    } else {
        out["changedFiles"] = nullptr;
    }
    out["changedFilesTotal"] = optional_json(preview.changed_files_total);
    out["resultTree"] = optional_json(preview.result_tree);
    // The same distinction matters here: a fast-forward rebase sets an empty list and gives [],
    // while a rebase over the replay limit leaves the field untouched, so that unpredicted
    // conflicts are not shown as none.
    if (preview.conflicts) {
        ordered_json conflicts = ordered_json::array();
        for (const auto& conflict : *preview.conflicts) conflicts.push_back(preview_conflict_to_json(conflict));
        out["conflicts"] = std::move(conflicts);
    } else {
        out["conflicts"] = nullptr;
    }
    // Three outcomes are possible: true, false, or null when the question was not answered.
    out["mayRequireNonFastForwardPush"] = optional_json(preview.may_require_non_fast_forward_push);
    out["switchesBranch"] = preview.switches_branch;
    out["warnings"] = texts_json(preview.warnings);
    out["blockers"] = texts_json(preview.blockers);
    out["executable"] = preview.executable;
    return out;
}

}  // namespace tsl
