/*
 * Predicts merges and replays by running git commands in a preview sandbox and turning their
 * NUL-separated output into records. simulate_merge is the core step: it checks the ids, runs
 * merge-tree and hands the bytes to parse_merge_tree_output. replay_commits calls it for each
 * commit that needs merging and feeds the resulting tree in as the next starting point. The
 * changed-file functions split their output with the same FieldReader and fill three preview
 * fields together. No state outlives a call; results travel through return values and the Preview
 * passed in.
 */
#include "preview/simulate.hpp"

#include <algorithm>

#include "repository/object_id.hpp"
#include "base/text.hpp"

namespace tsl {
namespace {

// Reads NUL-ended fields one at a time; a last field without its NUL still counts.
class FieldReader {
public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
    // An empty field between two NULs comes back as an empty string, which is not the same as the
    // end: "a", NUL, NUL, "b" gives "a", "", "b", then nothing. A NUL at the very end adds no
    // field, because pos_ then equals the size.
    std::optional<std::string> next() {
        if (pos_ >= bytes_.size()) return std::nullopt;
        std::size_t end = bytes_.find('\0', pos_);
        if (end == std::string_view::npos) end = bytes_.size();
        std::string field = lossy_utf8(bytes_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return field;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Stops at the first bad id. Callers run it before they build a command line, so text that is not
// a full object id fails here and not inside git.
Result<void> require_ids(std::initializer_list<std::string_view> ids) {
    for (auto id : ids)
        if (!is_full_object_id(id)) return fail(invalid_object_id());
    return {};
}

// A count field: optional '+', then decimal digits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    text = trim_unicode_whitespace(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    return parse_decimal(text);
}

// Turns one merge-tree message into a conflict, or into nothing when it is of another type. The
// kind is the text between the brackets: "CONFLICT (content)" has 18 characters and the prefix 10,
// so 18 - 10 - 1 = 7 characters remain, "content".
std::optional<PreviewConflict> conflict_of(const std::string& type, std::vector<std::string> paths,
                                           const std::string& message) {
    constexpr std::string_view prefix = "CONFLICT (";
    if (type.size() < 10 || !type.starts_with(prefix) || type == prefix || !type.ends_with(')')) return std::nullopt;
    PreviewConflict conflict;
    conflict.kind = type.substr(prefix.size(), type.size() - prefix.size() - 1);
    conflict.paths = std::move(paths);
    conflict.message = std::string(trim_unicode_whitespace(message));
    return conflict;
}

}  // namespace

// Expects the tree id, the conflicted paths, an empty field, then message records of a path count,
// that many paths, a type and a text. Output that ends early after the tree still gives a result,
// made of the records read so far.
std::optional<MergeSimulation> parse_merge_tree_output(std::string_view bytes) {
    FieldReader fields(bytes);
    MergeSimulation result;
    auto tree = fields.next();
    if (!tree) return std::nullopt;
    result.tree = std::string(trim_unicode_whitespace(*tree));
    if (!is_full_object_id(result.tree)) return std::nullopt;

    std::vector<std::string> conflicted;
    bool messages_follow = false;
    while (auto path = fields.next()) {
        // The empty field is the border between paths and messages. Without it the fields have run
        // out, and the message loop below must not start.
        if (path->empty()) {
            messages_follow = true;
            break;
        }
        conflicted.push_back(std::move(*path));
    }
    while (messages_follow) {
        auto count_field = fields.next();
        if (!count_field) break;
        auto count = parse_count(*count_field);
        if (!count) break;
        std::vector<std::string> paths;
        bool complete = true;
        // The count is not used to reserve memory, and the loop ends when the fields run out, so
        // an overlarge count costs no more than the bytes at hand.
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto path = fields.next();
            if (!path) {
                complete = false;
                break;
            }
            paths.push_back(std::move(*path));
        }
        // A record cut short leaves type or message absent, and either one ends the loop without
        // adding half a conflict.
        auto type = complete ? fields.next() : std::nullopt;
        auto message = type ? fields.next() : std::nullopt;
        if (!message) break;
        if (auto conflict = conflict_of(*type, std::move(paths), *message)) result.conflicts.push_back(std::move(*conflict));
    }

    // Conflicted paths that no message names would otherwise be lost, so they are gathered into
    // one "unknown" conflict. Just adjacent repeats are folded: a, a, b becomes a, b.
    std::vector<std::string> unexplained;
    for (const auto& path : conflicted) {
        bool named = std::any_of(result.conflicts.begin(), result.conflicts.end(), [&](const PreviewConflict& c) {
            return std::find(c.paths.begin(), c.paths.end(), path) != c.paths.end();
        });
        if (named || (!unexplained.empty() && unexplained.back() == path)) continue;
        unexplained.push_back(path);
    }
    if (!unexplained.empty()) {
        result.conflicts.push_back({std::move(unexplained), "unknown", "Git reported a conflict in these files.", std::nullopt});
    }
    return result;
}

// Errors of other kinds pass through unchanged. For a git failure the detail, or the message when
// there is none, is kept as the detail of the new error.
AppError merge_simulation_failed(AppError error) {
    if (error.kind != ErrorKind::GitFailed) return error;
    const std::string text = error.detail.value_or(error.message);
    return with_detail(make_error(ErrorKind::Unsupported, "Git could not simulate this merge."), text);
}

AppError merge_simulation_unreadable() {
    return make_error(ErrorKind::Internal, "Git's merge simulation output was not understood.");
}

Result<MergeSimulation> simulate_merge(const PreviewSandbox& sandbox, const std::optional<std::string>& merge_base,
                                       std::string_view ours, std::string_view theirs, std::string_view attribute_tree) {
    TRY(require_ids({ours, theirs, attribute_tree}));
    if (merge_base) TRY(require_ids({*merge_base}));
    GitCommand command = TRY(sandbox_git_command(sandbox));
    // The -c setting is an option of git itself, so it has to come before the merge-tree
    // subcommand.
    command.arg("-c");
    command.arg("attr.tree=" + std::string(attribute_tree));
    // The parser depends on these options: -z ends fields with NUL, and --name-only reduces the
    // conflicted entries to bare paths.
    command.args.insert(command.args.end(), {"merge-tree", "--write-tree", "-z", "--messages", "--name-only"});
    if (merge_base) command.arg("--merge-base=" + *merge_base);
    command.arg(std::string(ours));
    command.arg(std::string(theirs));
    // merge-tree exits with 1 when the merge has conflicts, which is a result here and not a
    // failure.
    command.accepted_codes = {0, 1};
    auto output = run_git_checked(std::move(command));
    if (!output) return fail(merge_simulation_failed(std::move(output).error()));
    auto parsed = parse_merge_tree_output(output->stdout_bytes);
    if (!parsed) return fail(merge_simulation_unreadable());
    // Callers judge a merge by whether the conflict list is empty, so exit 1 without a readable
    // conflict must not pass for a clean merge.
    if (output->status == 1 && parsed->conflicts.empty()) {
        parsed->conflicts.push_back({{}, "unknown", "Git reported a conflict.", std::nullopt});
    }
    return std::move(*parsed);
}

Result<std::string> sandbox_tree_of(const PreviewSandbox& sandbox, std::string_view id) {
    TRY(require_ids({id}));
    GitCommand command = TRY(sandbox_git_command(sandbox));
    command.args.insert(command.args.end(), {"rev-parse", "--verify", "--quiet"});
    // The suffix makes git peel a commit to its tree; the id of a tree yields that same tree.
    command.arg(std::string(id) + "^{tree}");
    auto output = TRY(run_git_checked(std::move(command)));
    return output_text(output.stdout_bytes);
}

// Replays each commit as a three-way merge: its first parent's tree is the base, the tree built so
// far is ours, and its own tree is theirs. tip_tree carries the real content while tip_id carries
// the graph parent, which is a "preview:" id after the first node. The new commits themselves are
// not created.
Result<ReplayResult> replay_commits(const PreviewSandbox& sandbox, const std::string& onto,
                                    const std::vector<ProposedCommit>& commits) {
    ReplayResult result;
    std::string tip_tree = TRY(sandbox_tree_of(sandbox, onto));
    std::string tip_id = onto;
    bool stopped = false;
    for (const auto& commit : commits) {
        ProposedCommit node;
        // Numbered by the nodes kept so far, so a dropped commit leaves no gap: if the second of
        // three is dropped, the third becomes "preview:1" with parent "preview:0".
        node.id = "preview:" + std::to_string(result.nodes.size());
        node.parents = {tip_id};
        node.subject = commit.subject;
        node.author = commit.author;
        node.replaces = commit.id;
        node.state = ProposedCommitState::Pending;
        // After a conflict there is no tree to build on, so later commits are chained as pending
        // nodes without running git.
        if (stopped) {
            tip_id = node.id;
            result.nodes.push_back(std::move(node));
            continue;
        }
        if (commit.parents.empty()) {
            return fail(ErrorKind::Unsupported, "A commit without a parent cannot be replayed here.");
        }
        const std::string commit_tree = TRY(sandbox_tree_of(sandbox, commit.id));
        const std::string parent_tree = TRY(sandbox_tree_of(sandbox, commit.parents.front()));
        // A commit that was empty from the start is kept. This test must come before the merge,
        // whose result would equal tip_tree and get the commit dropped.
        if (commit_tree == parent_tree) {
            node.state = ProposedCommitState::Created;
            tip_id = node.id;
            result.nodes.push_back(std::move(node));
            continue;
        }
        auto merged = TRY(simulate_merge(sandbox, parent_tree, tip_tree, commit_tree, tip_tree));
        if (!merged.conflicts.empty()) {
            // The parser cannot know which commit was being replayed, so the id is filled in here.
            for (auto& conflict : merged.conflicts) conflict.commit = commit.id;
            result.conflicts = std::move(merged.conflicts);
            node.state = ProposedCommitState::Conflicted;
            tip_id = node.id;
            result.nodes.push_back(std::move(node));
            stopped = true;
            continue;
        }
        // The merge changed nothing. Neither tip_tree nor tip_id moves, so the next commit stacks
        // on the same parent.
        if (merged.tree == tip_tree) {
            result.dropped.push_back(
                {commit.id, commit.subject, "Its changes are already there, so it would become empty and is left out."});
            continue;
        }
        node.state = ProposedCommitState::Created;
        tip_tree = merged.tree;
        tip_id = node.id;
        result.nodes.push_back(std::move(node));
    }
    // Parents had to be known before children, so nodes were built oldest first; turning them
    // round leaves "preview:0" last.
    std::reverse(result.nodes.begin(), result.nodes.end());
    if (!stopped) result.result_tree = tip_tree;
    return result;
}

// Uses the same id scheme as replay_commits. Two commits on base B give "preview:1" with parent
// "preview:0", then "preview:0" with parent B.
std::vector<ProposedCommit> planned_graph_nodes(const std::vector<ProposedCommit>& commits, const std::string& base) {
    std::vector<ProposedCommit> nodes;
    for (const auto& commit : commits) {
        ProposedCommit node;
        node.id = "preview:" + std::to_string(nodes.size());
        node.parents = {nodes.empty() ? base : nodes.back().id};
        node.subject = commit.subject;
        node.author = commit.author;
        node.replaces = commit.id;
        node.state = ProposedCommitState::Created;
        nodes.push_back(std::move(node));
    }
    std::reverse(nodes.begin(), nodes.end());
    return nodes;
}

// Walks the fields by record length: a rename or copy takes three, any other status two. The
// fields M, a, R100, b, c give two changes, the second with status "R", old path b and path c.
NameStatusList parse_name_status(std::string_view bytes) {
    NameStatusList list;
    std::vector<std::string> fields;
    FieldReader reader(bytes);
    while (auto field = reader.next())
        if (!field->empty()) fields.push_back(std::move(*field));
    std::size_t i = 0;
    while (i < fields.size()) {
        const std::string status = fields[i].substr(0, 1);
        const bool two_paths = status == "R" || status == "C";
        const std::size_t needed = two_paths ? 3 : 2;
        // A last record with missing paths is neither listed nor counted.
        if (i + needed > fields.size()) break;
        PreviewFileChange change;
        change.status = status;
        if (two_paths) {
            change.old_path = fields[i + 1];
            change.path = fields[i + 2];
        } else {
            change.path = fields[i + 1];
        }
        i += needed;
        // The total goes on counting after the list is full, so the two can differ.
        if (list.changes.size() < kChangedFilesListed) list.changes.push_back(std::move(change));
        ++list.total;
    }
    return list;
}

Result<GitCommand> changed_files_command(const PreviewSandbox& sandbox) {
    GitCommand command = TRY(sandbox_git_command(sandbox));
    // -r lists files inside changed folders instead of the folders, and --find-renames gives the
    // three-field records that parse_name_status handles.
    command.args.insert(command.args.end(),
                        {"diff-tree", "-r", "-z", "--name-status", "--find-renames", "--no-ext-diff", "--no-textconv"});
    return command;
}

void set_changed_files(Preview& preview, std::string_view name_status, std::string result_tree) {
    auto list = parse_name_status(name_status);
    preview.changed_files = std::move(list.changes);
    preview.changed_files_total = list.total;
    preview.result_tree = std::move(result_tree);
}

Result<void> changed_files_between(Preview& preview, const PreviewSandbox& sandbox, std::string_view from,
                                   std::string_view to) {
    TRY(require_ids({from, to}));
    GitCommand command = TRY(changed_files_command(sandbox));
    command.arg(std::string(from));
    command.arg(std::string(to));
    auto output = TRY(run_git_checked(std::move(command)));
    // The tree is read before any field is set, so a failure here leaves the preview as it was.
    set_changed_files(preview, output.stdout_bytes, TRY(sandbox_tree_of(sandbox, to)));
    return {};
}

}  // namespace tsl
