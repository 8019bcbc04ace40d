// The questions a preview asks of the real repository before it decides anything: what a branch or
// revision name stands for (resolve_local_branch, resolve_revision), whether the operation could run
// now (check_preview_preconditions), what weakens the prediction (collect_preview_warnings,
// prediction_blockers), and the commit structure (read_commit_list, merge_base, is_ancestor, ...).
// Every query runs git in the repository's root with the normal environment and changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/version.hpp"
#include "preview/records.hpp"
#include "core/repository.hpp"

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

Result<ResolvedRevision> resolve_local_branch(const std::filesystem::path& root, std::string_view name);
Result<ResolvedRevision> resolve_revision(const std::filesystem::path& root, std::string_view text);

AppError missing_local_branch_error(std::string_view branch);  // "There is no local branch named {}."
AppError missing_revision_error(std::string_view name);        // "{} does not exist."
AppError missing_commit_error();                               // "That commit does not exist."
AppError missing_commits_error();                              // "One of the commits does not exist."

// Blockers for a bare repository, a stopped operation, uncommitted changes (when they block) and a
// target checked out in another worktree; sets switchesBranch. `tracked_status` is git's porcelain
// v2 status of the tracked files taken for the preview's snapshot (read_repository_snapshot).
Result<void> check_preview_preconditions(Preview& preview, const Repository& repository, const ResolvedRevision& target,
                                         bool block_on_changes, std::string_view tracked_status,
                                         const GitVersion& version);

// Warnings about shallow history, rerere, sparse checkout, submodules and LFS at `commit`.
Result<void> collect_preview_warnings(const Repository& repository, std::string_view commit,
                                      std::vector<std::string>& warnings);

Result<bool> config_bool(const std::filesystem::path& root, std::string_view key);
Result<bool> object_exists(const std::filesystem::path& root, std::string_view rev, std::string_view path);

// Why conflicts will not be predicted: an old git, a custom merge driver, merge.renormalize.
Result<std::vector<std::string>> prediction_blockers(const std::filesystem::path& root, const GitVersion& version);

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
