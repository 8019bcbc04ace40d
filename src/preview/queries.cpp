/*
 * Asks git about names, objects and commit lists, and turns the answers into the blockers,
 * warnings and commit records a preview shows. A branch or revision text becomes a lookup name,
 * object_infos answers many such names with one git process, and the resolve functions take that
 * answer or ask git themselves when there is none. Answers are matched to names by position alone,
 * so code that builds a name list and code that reads its answers must keep the same order. Commit
 * lists go through commit_list_command and parse_commit_records, which must agree on the field
 * layout and on asking for one record more than is kept. What stands in a preview's way is
 * appended as text, while a failed Result means a read or a parse went wrong.
 */
#include "preview/queries.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/exec.hpp"
#include "repository/object_id.hpp"
#include "repository/state.hpp"
#include "repository/status.hpp"
#include "repository/worktrees.hpp"
#include "base/safe_files.hpp"
#include "base/text.hpp"

namespace tsl {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGitattributesLimit = 256 * 1024;

// A caller that lists more exit codes than 0 must look at output.status itself, since such an exit
// comes back as a success here.
Result<GitOutput> run_in(const fs::path& root, std::vector<std::string> args, std::vector<int> codes = {0}) {
    GitCommand command = GitCommand::in(root);
    command.args = std::move(args);
    command.accepted_codes = std::move(codes);
    return run_git_checked(std::move(command));
}

// A key that `git config --get-regexp '^merge\..+\.driver$'` finds.
bool is_merge_driver_key(std::string_view key) {
    // "merge." has 6 characters and ".driver" has 7, so more than 13 leaves at least one for the
    // driver's name. Without the length test "merge.driver" would pass, its one dot serving both
    // the prefix and the suffix.
    return key.size() > 13 && key.starts_with("merge.") && key.ends_with(".driver");
}

// A full ref name with no character git's ref-name rules forbid anywhere and no ".." or "@{":
// such a name means the ref itself to git's lookup, which finds no ref of an otherwise bad name.
bool is_plain_ref_text(std::string_view name) {
    // The bytes are read as unsigned so that those of a UTF-8 name, 0x80 and up, do not turn
    // negative where char is signed and fail the comparison with the space. That comparison also
    // refuses line breaks, which object_infos cannot take in a name.
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f) return false;
        if (std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return name.find("..") == std::string_view::npos && name.find("@{") == std::string_view::npos;
}

// What follows refs/heads/, refs/remotes/ or refs/tags/; empty when none of them begins the text.
std::string_view revision_rest(std::string_view text) {
    for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
        // The text must be longer than the prefix: "refs/heads/" alone yields nothing, just like a
        // text with another beginning, so callers test only for empty.
        if (text.size() > prefix.size() && text.starts_with(prefix)) return text.substr(prefix.size());
    }
    return {};
}

// Runs of whitespace give no empty parts, so the empty parent field of a root commit becomes an
// empty list. Bytes that do not decode count as part of a word.
std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        auto c = decode_utf8_at(text, pos, length);
        if (c && is_unicode_whitespace(*c)) {
            pos += length;
            continue;
        }
        std::size_t start = pos;
        while (pos < text.size()) {
            // Stops on the whitespace without consuming it; the outer loop skips it on its next
            // round.
            c = decode_utf8_at(text, pos, length);
            if (c && is_unicode_whitespace(*c)) break;
            pos += length;
        }
        parts.emplace_back(text.substr(start, pos - start));
    }
    return parts;
}

}  // namespace

// An id shorter than seven characters comes back whole.
std::string short_id(std::string_view id) { return std::string(id.substr(0, 7)); }

AppError missing_local_branch_error(std::string_view branch) {
    return make_error(ErrorKind::InvalidInput, fmt::format("There is no local branch named {}.", branch));
}
AppError missing_revision_error(std::string_view name) {
    return make_error(ErrorKind::InvalidInput, fmt::format("{} does not exist.", name));
}
AppError missing_commit_error() { return make_error(ErrorKind::InvalidInput, "That commit does not exist."); }
AppError missing_commits_error() { return make_error(ErrorKind::InvalidInput, "One of the commits does not exist."); }

// "main" becomes "refs/heads/main^{commit}". No value means the name is unfit for the shared
// lookup, not that the branch is missing; resolve_local_branch then checks the name and asks git
// separately.
std::optional<std::string> branch_lookup_name(std::string_view name) {
    if (name.empty() || name.starts_with('-')) return std::nullopt;
    const std::string ref = "refs/heads/" + std::string(name);
    // Checked before the suffix is added, because "^" is itself one of the refused characters.
    if (!is_plain_ref_text(ref)) return std::nullopt;
    return ref + "^{commit}";
}

// Takes a full object id or a full ref name: "refs/tags/v1" becomes "refs/tags/v1^{commit}", which
// leads from an annotated tag to its commit, while a bare "v1" gives no value.
std::optional<std::string> revision_lookup_name(std::string_view text) {
    if (is_full_object_id(text)) return std::string(text) + "^{commit}";
    if (revision_rest(text).empty() || !is_plain_ref_text(text)) return std::nullopt;
    return std::string(text) + "^{commit}";
}

// `known` has three states: unset when no lookup answered, set but empty when git found no such
// commit, and set with the commit's id. A found commit is taken without starting git again.
Result<ResolvedRevision> resolve_local_branch(const fs::path& root, std::string_view name, KnownCommit known) {
    if (name.empty() || name.starts_with('-')) return fail(ErrorKind::InvalidInput, "Choose a local branch.");
    const std::string ref = "refs/heads/" + std::string(name);
    // Even a given answer is dropped when the name could not have been put in a lookup. The
    // assignment from resolve_commit sets the outer optional also when no commit was found, so
    // reading *known further down is valid on each path.
    if (!known || !branch_lookup_name(name)) {
        if (!TRY(is_valid_ref_name(root, ref))) return fail(ErrorKind::InvalidInput, "That is not a valid branch name.");
        // The lookup reports an invalid name and an absent branch alike, so the name is checked
        // only now, to choose between the two messages.
        known = TRY(resolve_commit(root, ref));
    } else if (!*known && !TRY(is_valid_ref_name(root, ref))) {
        return fail(ErrorKind::InvalidInput, "That is not a valid branch name.");
    }
    if (!*known) return fail(missing_local_branch_error(name));
    return ResolvedRevision{ref, std::move(**known), std::string(name)};
}

// Handles `known` as resolve_local_branch does, but accepts a full object id or a branch, remote
// branch or tag by its full ref name. The label is the ref without its prefix, or the first seven
// characters of an id.
Result<ResolvedRevision> resolve_revision(const fs::path& root, std::string_view text, KnownCommit known) {
    if (is_full_object_id(text)) {
        auto commit = known ? std::move(*known) : TRY(resolve_commit(root, text));
        if (!commit) return fail(missing_commit_error());
        // The result carries the id of the commit found, not the text given: the id of an
        // annotated tag is replaced by that of the commit it points to.
        return ResolvedRevision{*commit, *commit, short_id(*commit)};
    }
    const std::string_view rest = revision_rest(text);
    if (rest.empty() || rest.starts_with('-')) return fail(ErrorKind::InvalidInput, "Choose a branch, tag or commit.");
    if (!known || !revision_lookup_name(text)) {
        if (!TRY(is_valid_ref_name(root, text))) return fail(ErrorKind::InvalidInput, "That is not a valid ref name.");
        known = TRY(resolve_commit(root, text));
    } else if (!*known && !TRY(is_valid_ref_name(root, text))) {
        return fail(ErrorKind::InvalidInput, "That is not a valid ref name.");
    }
    if (!*known) return fail(missing_revision_error(rest));
    return ResolvedRevision{std::string(text), std::move(**known), std::string(rest)};
}

// Starts one `cat-file --batch-check`, writes one name per line and reads one answer line per
// name. The result has the size and order of `names`, with an empty entry for a name git could not
// resolve.
Result<std::vector<std::optional<ObjectInfo>>> object_infos(const fs::path& root, const std::vector<std::string>& names) {
    GitCommand command = GitCommand::in(root).args_from({"cat-file", "--batch-check"});
    command.answer_while_exiting = true;
    std::string input;
    for (const auto& name : names) {
        // A line break inside a name would make two requests of it and move each later answer to
        // the wrong position.
        if (name.find('\n') != std::string::npos) return fail(ErrorKind::Internal, "An object name cannot hold a line break.");
        input += name + "\n";
    }
    command.stdin_bytes = std::move(input);
    auto output = TRY(run_git_checked(std::move(command)));
    std::vector<std::optional<ObjectInfo>> infos;
    std::string_view text = output.stdout_bytes;
    while (infos.size() < names.size() && !text.empty()) {
        // A last line without a line break is still read: the search then gives npos, which is cut
        // to the text's size.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t first = line.find(' '), second = line.rfind(' ');
        std::optional<ObjectInfo> info;
        // A found object reads "<id> commit 231": the first and last spaces enclose the type, and
        // the size follows. "<name> missing" has a single space, so `second` equals `first` and
        // the entry stays empty. The id test turns away a line whose name itself holds spaces.
        if (first != std::string_view::npos && second > first && is_full_object_id(line.substr(0, first))) {
            auto size = parse_decimal(line.substr(second + 1));
            if (size) info = ObjectInfo{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)), *size};
        }
        infos.push_back(std::move(info));
    }
    // Fewer answers than names is a failure, since callers index the result by the position of the
    // name.
    if (infos.size() != names.size()) return fail(ErrorKind::GitFailed, "Git's object lookup ended early.");
    return infos;
}

namespace {

// Whether the repository can have a worktree other than this one: it is a linked worktree, or the
// common git directory records some.
bool may_have_other_worktrees(const Repository& repository) {
    // In a linked worktree the two directories differ, and the main worktree is then another one
    // even if nothing else is recorded.
    if (repository.git_dir != repository.common_dir) return true;
    std::error_code error;
    fs::directory_iterator entries(repository.common_dir / "worktrees", error);
    // A directory that does not exist means no linked worktrees. Any other error counts as
    // "maybe", so git gets asked rather than a worktree being overlooked.
    if (error) return error != std::errc::no_such_file_or_directory;
    return entries != fs::directory_iterator();
}

}  // namespace

// The work captures copies of the repository and version, so it does not depend on the caller's
// objects staying alive.
PreconditionReads::PreconditionReads(const Repository& repository, const GitVersion& version)
    : worktrees([repository, version]() -> Result<std::vector<WorktreeEntry>> {
          // Only the other worktrees matter, so git is asked only when there can be some.
          if (!may_have_other_worktrees(repository)) return std::vector<WorktreeEntry>{};
          return list_worktrees(repository.root, version.major, version.minor);
      }) {}

// Obstacles are added to preview.blockers and the result is still a success, so callers must read
// that list. Checking goes on after a blocker, so several can be reported together.
Result<void> check_preview_preconditions(Preview& preview, const Repository& repository, const ResolvedRevision& target,
                                         bool block_on_changes, const RepositorySnapshot& snapshot,
                                         PreconditionReads& reads) {
    // The one early end: the later checks concern working trees, so switches_branch is not set
    // here and the worktree read is not waited for.
    if (repository.is_bare) {
        preview.blockers.push_back("A bare repository has no working tree to run this in.");
        return {};
    }
    if (auto op = operation_in_progress(repository.git_dir)) {
        preview.blockers.push_back(
            fmt::format("A {} is in progress. Finish or abort it first.", ascii_lower(operation_name(*op))));
    }
    if (block_on_changes) {
        auto status = TRY(parse_porcelain_status(snapshot.tracked_status));
        for (const auto& entry : status.entries) {
            // Untracked files do not block. The loop ends at the first match, so many changed
            // files give one blocker.
            if (entry.kind == StatusEntryKind::Tracked || entry.kind == StatusEntryKind::Conflicted) {
                preview.blockers.push_back(
                    "You have uncommitted changes. Commit them first: previews and checkpoints cover committed work only.");
                break;
            }
        }
    }
    // The full name: a short one can read "heads/main" when a tag of that name exists as well.
    preview.switches_branch = output_text(snapshot.symbolic_head) != target.name;
    auto worktrees = TRY(reads.worktrees.get());
    for (const auto& worktree : worktrees) {
        // Both sides are full ref names, as target.name comes from resolve_local_branch with
        // "refs/heads/" in front.
        if (worktree.is_current || worktree.branch != target.name) continue;
        preview.blockers.push_back(fmt::format("{} is checked out in another worktree ({}). Run this there instead.",
                                               target.label, worktree.path));
    }
    return {};
}

// For callers that have not started the worktree read beforehand; it is started and used within
// this call.
Result<void> check_preview_preconditions(Preview& preview, const Repository& repository, const ResolvedRevision& target,
                                         bool block_on_changes, const RepositorySnapshot& snapshot,
                                         const GitVersion& version) {
    PreconditionReads reads(repository, version);
    return check_preview_preconditions(preview, repository, target, block_on_changes, snapshot, reads);
}

// tree_files_from relies on this order, .gitmodules first and .gitattributes second. Both paths
// are at the top of the tree, so files of these names in subdirectories are not looked at.
std::vector<std::string> tree_file_names(std::string_view commit) {
    return {std::string(commit) + ":.gitmodules", std::string(commit) + ":.gitattributes"};
}

// `first` is where the answers for tree_file_names begin. In a merge preview with two ref names at
// 0 and 1 and two trees at 2 and 3, it is 4, and at least 6 answers are needed.
Result<TreeFiles> tree_files_from(const fs::path& root, const std::vector<std::optional<ObjectInfo>>& infos,
                                  std::size_t first) {
    if (infos.size() < first + 2) return fail(ErrorKind::Internal, "An object lookup answer is missing.");
    TreeFiles files;
    files.has_submodules = infos[first].has_value();
    // Only a blob is read; a directory called .gitattributes leaves the attributes unset. For
    // .gitmodules, existence is enough.
    if (const auto& attributes = infos[first + 1]; attributes && attributes->type == "blob") {
        files.attributes = TRY(read_attributes_blob(root, attributes->id));
    }
    return files;
}

Result<std::optional<std::string>> read_attributes_blob(const fs::path& root, const std::string& object) {
    GitCommand command = GitCommand::in(root);
    command.args = {"cat-file", "blob", object};
    // Caps what is held of a large file at 262144 bytes. Reaching the cap is accepted rather than
    // an error, so the text returned may be just the beginning.
    command.stdout_limit = kGitattributesLimit;
    command.allow_truncated = true;
    auto output = TRY(run_git_checked(std::move(command)));
    return std::optional<std::string>(std::move(output.stdout_bytes));
}

// Appends to `warnings` and keeps what is already there. A setting that cannot be read as a flag
// ends the call with an error, and warnings added before it remain in the list.
Result<void> collect_preview_warnings(const Repository& repository, const GitConfigList& config,
                                      const TreeFiles& files, std::vector<std::string>& warnings) {
    if (is_regular_file_not_link(repository.common_dir / "shallow")) {
        warnings.push_back("The repository has shallow history, so older commits are missing from the preview.");
    }
    if (TRY(config.flag("rerere.enabled"))) {
        warnings.push_back(
            "Git may reuse recorded conflict resolutions (rerere), so some predicted conflicts may resolve themselves.");
    }
    if (TRY(config.flag("core.sparsecheckout"))) {
        warnings.push_back("Sparse checkout is on; files outside it are merged but not checked out.");
    }
    if (files.has_submodules) {
        warnings.push_back("Submodules are compared by the commit they point to; their own files are not merged.");
    }
    if (files.attributes) {
        // Converted first because the blob may hold any bytes, and the size cap can cut a
        // character in half. The search is for plain text, wherever in the file it stands.
        if (lossy_utf8(*files.attributes).find("filter=lfs") != std::string::npos) {
            warnings.push_back("Git LFS files are compared as pointer files.");
        }
    }
    return {};
}

// Makes its own object lookup for one commit, for callers that have not already included these
// names in a larger one.
Result<void> collect_preview_warnings(const Repository& repository, const GitConfigList& config,
                                      std::string_view commit, std::vector<std::string>& warnings) {
    const auto infos = TRY(object_infos(repository.root, tree_file_names(commit)));
    return collect_preview_warnings(repository, config, TRY(tree_files_from(repository.root, infos, 0)), warnings);
}

// 2.39 gives false; 2.40 and 3.0 give true. The minor number counts only for major version 2.
bool git_can_simulate_merges(const GitVersion& version) {
    return version.major > 2 || (version.major == 2 && version.minor >= 40);
}

// An empty list means the merge may be simulated. The reasons are all gathered instead of stopping
// at the first; build_merge_preview shows them as warnings and still draws the merge commit,
// without conflicts or changed files.
Result<std::vector<std::string>> prediction_blockers(const GitConfigList& config, const GitVersion& version) {
    std::vector<std::string> blockers;
    if (!git_can_simulate_merges(version)) {
        blockers.push_back(fmt::format(
            "Conflicts are not predicted: Git {}.{} is too old to simulate merges (2.40 or newer is needed).",
            version.major, version.minor));
    }
    const auto& entries = config.entries();
    if (std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return is_merge_driver_key(entry.first); })) {
        blockers.push_back("Conflicts are not predicted: a custom merge driver is configured, and previews never run one.");
    }
    if (TRY(config.flag("merge.renormalize"))) {
        blockers.push_back("Conflicts are not predicted: merge.renormalize is on, which runs the repository's filters.");
    }
    return blockers;
}

// Reads id, parents, author and subject, each ended by a NUL. Callers request one record beyond
// `max` to learn whether there are more: with 25, a 26th record sets truncated and is not kept,
// while exactly 25 leave it false.
PreviewCommitList parse_commit_records(std::string_view bytes, std::size_t max) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\0', pos);
        if (end == std::string_view::npos) break;  // a field without its NUL is incomplete
        fields.push_back(lossy_utf8(bytes.substr(pos, end - pos)));
        pos = end + 1;
    }
    PreviewCommitList list;
    std::size_t seen = 0;
    // A trailing group of fewer than four fields is ignored, so output cut short never gives a
    // half-filled commit.
    for (std::size_t i = 0; i + 4 <= fields.size(); i += 4) {
        std::string id(trim_unicode_whitespace(fields[i]));
        if (id.empty()) break;
        ++seen;
        // Records beyond `max` are counted but not stored; truncated rests on that count.
        if (list.commits.size() >= max) continue;
        ProposedCommit commit;
        commit.id = std::move(id);
        commit.parents = split_whitespace(fields[i + 1]);
        commit.author = fields[i + 2];
        commit.subject = fields[i + 3];
        list.commits.push_back(std::move(commit));
    }
    list.truncated = seen > max;
    return list;
}

// The format writes three NULs and `-z` ends each record with the fourth, which gives the four
// fields parse_commit_records expects. `max` must be below the largest std::size_t, or the added
// one would wrap to zero.
GitCommand commit_list_command(const fs::path& root, const std::vector<std::string>& revisions, std::size_t max) {
    GitCommand command = GitCommand::in(root);
    command.args = {"log", "-z", "--topo-order", "--no-show-signature", "--format=%H%x00%P%x00%an%x00%s",
                    fmt::format("--max-count={}", max + 1)};
    command.args.insert(command.args.end(), revisions.begin(), revisions.end());
    // Ends the revisions, so git does not take one for a path. Options passed among the revisions,
    // such as read_commit's "--no-walk", work because they come before it.
    command.args.emplace_back("--");
    command.answer_while_exiting = true;
    return command;
}

Result<PreviewCommitList> read_commit_list(const fs::path& root, const std::vector<std::string>& revisions,
                                           std::size_t max) {
    auto output = TRY(run_git_checked(commit_list_command(root, revisions, max)));
    return parse_commit_records(output.stdout_bytes, max);
}

Result<ProposedCommit> read_commit(const fs::path& root, std::string_view rev) {
    // Without "--no-walk" git would go on to the commit's ancestors; with it the list holds just
    // the commit named.
    auto list = TRY(read_commit_list(root, {"--no-walk", std::string(rev)}, 1));
    if (list.commits.empty()) return fail(missing_commit_error());
    return std::move(list.commits.front());
}

// Exit code 1 is git's answer for histories that share nothing and gives an empty value, not an
// error. When there are several best bases, git names just one of them here.
Result<std::optional<std::string>> merge_base(const fs::path& root, std::string_view a, std::string_view b) {
    auto output = TRY(run_in(root, {"merge-base", std::string(a), std::string(b)}, {0, 1}));
    if (output.status != 0) return std::optional<std::string>();
    return std::optional<std::string>(output_text(output.stdout_bytes));
}

// Git answers by exit code alone, 0 for yes and 1 for no. A commit counts as its own ancestor.
Result<bool> is_ancestor(const fs::path& root, std::string_view a, std::string_view b) {
    auto output = TRY(run_in(root, {"merge-base", "--is-ancestor", std::string(a), std::string(b)}, {0, 1}));
    return output.status == 0;
}

Result<std::optional<std::string>> common_base(const fs::path& root, std::string_view a, std::string_view b) {
    // Equal texts need no git process, and nothing is checked about the commit. Two different
    // names for one commit still go through merge_base.
    if (a == b) return std::optional<std::string>(std::string(a));
    return merge_base(root, a, b);
}

// A failed git run is an error, but output that is not a decimal number counts as 0.
Result<std::uint64_t> rev_list_count(const fs::path& root, const std::vector<std::string>& revisions) {
    std::vector<std::string> args{"rev-list", "--count"};
    args.insert(args.end(), revisions.begin(), revisions.end());
    auto output = TRY(run_in(root, std::move(args)));
    const std::string text = output_text(output.stdout_bytes);
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    return parse_decimal(digits).value_or(0);
}

// Looks at the remote-tracking refs stored locally, without contacting a remote, so the answer is
// as fresh as the last fetch or push. One match settles it, hence the count of 1.
Result<bool> published_ref_containing(const fs::path& root, std::string_view commit) {
    auto output = TRY(run_in(
        root, {"for-each-ref", "--count=1", "--format=%(refname)", "--contains", std::string(commit), "refs/remotes"}));
    return !output.stdout_bytes.empty();
}

Result<std::optional<std::string>> repo_tree_of(const fs::path& root, std::string_view commit) {
    // Demanding a full id keeps options, ranges and ref names out of the rev-parse argument.
    if (!is_full_object_id(commit)) return fail(invalid_object_id());
    auto output = TRY(run_in(root, {"rev-parse", "--verify", "--quiet", std::string(commit) + "^{tree}"}, {0, 1}));
    // With "--verify --quiet" git exits with 1 when the object is not there, which becomes an
    // empty value.
    if (output.status != 0) return std::optional<std::string>();
    return std::optional<std::string>(output_text(output.stdout_bytes));
}

}  // namespace tsl
