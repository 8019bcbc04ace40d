// The questions a preview asks of the real repository before it decides anything: what a branch or
// revision name stands for (resolve_local_branch, resolve_revision), whether the operation could run
// now (check_preview_preconditions), what weakens the prediction (collect_preview_warnings,
// prediction_blockers, from the snapshot's configuration list), and the commit structure
// (read_commit_list, merge_base, is_ancestor, ...).
// Every query runs git in the repository's root with the normal environment and changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrent.hpp"
#include "base/error.hpp"
#include "git/exec.hpp"
#include "git/version.hpp"
#include "preview/records.hpp"
#include "core/repository.hpp"
#include "repository/config_list.hpp"
#include "repository/fingerprint.hpp"
#include "repository/worktrees.hpp"

namespace tsl {

// A name the user chose, resolved to a commit.
struct ResolvedRevision {
    std::string name;   // full ref name, or the commit id
    std::string id;     // the commit it points to now
    std::string label;  // the name without refs/heads/, refs/remotes/ or refs/tags/; 7 digits of an id
};

// Commit records (existing, no `replaces`) newest first.
struct PreviewCommitList {
    std::vector<ProposedCommit> commits;
    bool truncated = false;  // git had more than the maximum
};

// The commit git already found for "<name>^{commit}" (inner nullopt: none) when the caller looked
// it up with others in one run (object_infos); outer nullopt: ask git here.
using KnownCommit = std::optional<std::optional<std::string>>;

// A local branch name (without refs/heads/) or a revision (a full ref name below refs/heads/,
// refs/remotes/ or refs/tags/, or a full commit id) resolved to its commit; the ref name is checked
// with git first, or, given a known commit for a plain name, only when git found none.
Result<ResolvedRevision> resolve_local_branch(const std::filesystem::path& root, std::string_view name,
                                              KnownCommit known = std::nullopt);
Result<ResolvedRevision> resolve_revision(const std::filesystem::path& root, std::string_view text,
                                          KnownCommit known = std::nullopt);
// The "<ref>^{commit}" name under which object_infos may look the branch or revision up, or
// nullopt when the text must go through git's ref-name check before git sees it as a name.
std::optional<std::string> branch_lookup_name(std::string_view name);
std::optional<std::string> revision_lookup_name(std::string_view text);

// One `git cat-file --batch-check` run over several object names ("<rev>^{tree}", "<rev>:<path>"):
// each one's id, type and size, or nullopt when git finds no such object.
struct ObjectInfo {
    std::string id;
    std::string type;
    std::uint64_t size = 0;
};
Result<std::vector<std::optional<ObjectInfo>>> object_infos(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names);

AppError missing_local_branch_error(std::string_view branch);  // "There is no local branch named {}."
AppError missing_revision_error(std::string_view name);        // "{} does not exist."
AppError missing_commit_error();                               // "That commit does not exist."
AppError missing_commits_error();                              // "One of the commits does not exist."

// The git read behind the preconditions (the worktrees, only when the repository can have others
// than this one), started at once so it overlaps the caller's other work.
struct PreconditionReads {
    PreconditionReads(const Repository& repository, const GitVersion& version);
    Concurrent<Result<std::vector<WorktreeEntry>>> worktrees;
};

// Blockers for a bare repository, a stopped operation, uncommitted changes (when they block) and a
// target checked out in another worktree; sets switchesBranch. The status of the tracked files and
// the current branch are the ones the preview's snapshot read (read_repository_snapshot).
Result<void> check_preview_preconditions(Preview& preview, const Repository& repository, const ResolvedRevision& target,
                                         bool block_on_changes, const RepositorySnapshot& snapshot,
                                         PreconditionReads& reads);
Result<void> check_preview_preconditions(Preview& preview, const Repository& repository, const ResolvedRevision& target,
                                         bool block_on_changes, const RepositorySnapshot& snapshot,
                                         const GitVersion& version);

// What the warnings need of a commit's tree: whether .gitmodules exists, and the first 256 KiB of
// .gitattributes when it is a file.
struct TreeFiles {
    bool has_submodules = false;
    std::optional<std::string> attributes;
};
// The object_infos names for it ("<commit>:.gitmodules", "<commit>:.gitattributes"), and the
// reading of their answers from position `first` on (one more git run when .gitattributes exists).
std::vector<std::string> tree_file_names(std::string_view commit);
Result<TreeFiles> tree_files_from(const std::filesystem::path& root, const std::vector<std::optional<ObjectInfo>>& infos,
                                  std::size_t first);
// The first 256 KiB of a .gitattributes blob ("<rev>:.gitattributes" or its id).
Result<std::optional<std::string>> read_attributes_blob(const std::filesystem::path& root, const std::string& object);

// Warnings about shallow history, rerere, sparse checkout, submodules and LFS at a commit; the
// settings come from the snapshot's configuration list.
Result<void> collect_preview_warnings(const Repository& repository, const GitConfigList& config, const TreeFiles& files,
                                      std::vector<std::string>& warnings);
Result<void> collect_preview_warnings(const Repository& repository, const GitConfigList& config,
                                      std::string_view commit, std::vector<std::string>& warnings);

// Git 2.40 or newer: merges can be simulated in a sandbox.
bool git_can_simulate_merges(const GitVersion& version);
// Why conflicts will not be predicted: an old git, a custom merge driver, merge.renormalize.
Result<std::vector<std::string>> prediction_blockers(const GitConfigList& config, const GitVersion& version);

// The git log command of read_commit_list (revisions, then "--").
GitCommand commit_list_command(const std::filesystem::path& root, const std::vector<std::string>& revisions,
                               std::size_t max);
Result<PreviewCommitList> read_commit_list(const std::filesystem::path& root, const std::vector<std::string>& revisions,
                                           std::size_t max);
// The log -z record parser of read_commit_list: at most `max` commits.
PreviewCommitList parse_commit_records(std::string_view bytes, std::size_t max);
Result<ProposedCommit> read_commit(const std::filesystem::path& root, std::string_view rev);

Result<std::optional<std::string>> merge_base(const std::filesystem::path& root, std::string_view a, std::string_view b);
Result<bool> is_ancestor(const std::filesystem::path& root, std::string_view a, std::string_view b);

// merge_base that also answers the ancestry test in the same walk: the best common ancestor is one
// of the two commits exactly when that one is an ancestor of the other (or both are the same
// commit, which needs no git).
Result<std::optional<std::string>> common_base(const std::filesystem::path& root, std::string_view a,
                                               std::string_view b);
Result<std::uint64_t> rev_list_count(const std::filesystem::path& root, const std::vector<std::string>& revisions);
Result<bool> published_ref_containing(const std::filesystem::path& root, std::string_view commit);
Result<std::optional<std::string>> repo_tree_of(const std::filesystem::path& root, std::string_view commit);

// The first seven characters of an id.
std::string short_id(std::string_view id);

}  // namespace tsl
