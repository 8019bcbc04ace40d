// What state a repository is in right now: where HEAD points, the operation git has stopped in, and
// (for the page) the whole RepositoryState with the working tree's status. The small readers here
// (operation_in_progress, resolve_head, resolve_commit, is_valid_ref_name) are called directly by
// operations, previews and remotes; none changes anything or takes a lock, and all but
// operation_in_progress block while git runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/repository.hpp"
#include "repository/status.hpp"

namespace tsl {


enum class InProgressOperation : std::uint8_t { Merge, Rebase, ApplyMailbox, CherryPick, Revert, Bisect };

std::string_view operation_json_name(InProgressOperation operation);  // "cherryPick"
std::string_view operation_name(InProgressOperation operation);       // "CherryPick"

// The operation git has stopped in, from the marker entries of the git directory (rebase-merge,
// rebase-apply[/applying], MERGE_HEAD, CHERRY_PICK_HEAD, REVERT_HEAD, BISECT_LOG, first match wins).
// Pass the repository's git_dir, so a linked worktree reports its own. Never fails: an entry that
// cannot be examined counts as missing.
std::optional<InProgressOperation> operation_in_progress(const std::filesystem::path& git_dir);

struct HeadBranch {
    std::string ref_name;    // the full ref HEAD names ("refs/heads/main")
    std::string short_name;  // without "refs/heads/"; the full name when it does not begin so
    bool operator==(const HeadBranch&) const = default;
};

// Where HEAD points; at least one of the two is present.
struct ResolvedHead {
    std::optional<HeadBranch> branch;   // absent when HEAD is detached
    std::optional<std::string> commit;  // absent on an unborn branch
    bool operator==(const ResolvedHead&) const = default;
};

// Reads HEAD in the folder; GitFailed "HEAD does not point at a branch or a commit." when it names
// neither.
Result<ResolvedHead> resolve_head(const std::filesystem::path& folder);

// The commit the revision names (peeling tags), or none when it names no commit. The revision is
// never taken for an option, even when it begins with "-".
Result<std::optional<std::string>> resolve_commit(const std::filesystem::path& folder, std::string_view revision);

// Whether git accepts the full ref name (callers pass names beginning with "refs/"). A text that
// begins with "-" is refused without asking git, so it can never be read as an option.
Result<bool> is_valid_ref_name(const std::filesystem::path& folder, std::string_view full_ref_name);

struct RepositoryState {
    ResolvedHead head;
    std::optional<InProgressOperation> operation;
    bool is_shallow = false;
    bool is_bare = false;
    std::optional<StatusReport> status;  // absent for a bare repository
};

// Status (unless bare), HEAD, the stopped operation and the shallow flag; the first error ends it.
Result<RepositoryState> read_repository_state(const Repository& repository);

// {"kind": "branch", "refName", "shortName", "target"} or {"kind": "detached", "target"}
nlohmann::ordered_json head_state_to_json(const ResolvedHead& head);
// {"head", "operation", "isShallow", "isBare", "status"}
nlohmann::ordered_json repository_state_to_json(const RepositoryState& state);

}  // namespace tsl
