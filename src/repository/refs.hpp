// Every ref of a repository (branches with their upstream counts, remote branches, tags, others),
// the stash list and the worktrees, with a `revision` digest that changes whenever a ref or HEAD
// does. read_ref_listing serves the IPC list_refs; list_ref_tips gives history and search their
// start revisions (HEAD's commit, then every branch, remote branch and tag commit, once each).
// The program's own refs under refs/tessellary/ are never listed but do count in the revision.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "repository/worktrees.hpp"

namespace tsl {


// The for-each-ref format of the listing: eight fields separated by NUL.
inline constexpr std::string_view kRefFormat =
    "%(refname)%00%(objectname)%00%(objecttype)%00%(*objectname)%00%(*objecttype)%00%(symref)%00%(upstream)%00%("
    "upstream:track,nobracket)";

// The namespace of the program's own refs (recovery checkpoints).
inline constexpr std::string_view kOwnRefPrefix = "refs/tessellary/";

enum class RefKind : std::uint8_t { LocalBranch, RemoteBranch, Tag, Other };
std::string_view ref_kind_json_name(RefKind kind);  // "localBranch"

struct RefEntry {
    std::string name;        // full ref name
    std::string short_name;  // without refs/heads/, refs/remotes/, refs/tags/ or refs/
    RefKind kind = RefKind::Other;
    std::string object_id;                    // for an annotated tag: the tag object
    std::optional<std::string> target_id;     // the commit the ref leads to, if any
    bool is_annotated_tag = false;
    std::optional<std::string> symref_target;  // for a symbolic ref, the ref it names
    std::optional<std::string> upstream;       // full name of the upstream ref
    std::optional<std::uint32_t> ahead;        // present exactly when upstream is present and not gone
    std::optional<std::uint32_t> behind;
    bool upstream_gone = false;
    bool operator==(const RefEntry&) const = default;
};

struct StashEntry {
    std::uint64_t index = 0;  // 0 for the newest
    std::string commit_id;
    std::string message;  // the reflog subject, untrimmed
    std::int64_t time = 0;  // committer time, seconds since the epoch; 0 when unreadable
    bool operator==(const StashEntry&) const = default;
};

struct RefListing {
    std::vector<RefEntry> refs;  // git's order, without refs/tessellary/
    std::vector<StashEntry> stashes;
    std::vector<WorktreeEntry> worktrees;
    std::string revision;  // 16 lowercase hex digits
};

// Parses for-each-ref output in kRefFormat; a line without exactly 8 fields is skipped. Never fails.
std::vector<RefEntry> parse_ref_lines(std::string_view bytes);

// Parses `log -g -z --format=%H%x00%gs%x00%ct refs/stash` output into entries, newest first.
std::vector<StashEntry> parse_stash_log(std::string_view bytes);

// The whole listing of the repository whose root is `folder`; the version is GitInfo's.
Result<RefListing> read_ref_listing(const std::filesystem::path& folder, std::uint32_t git_major,
                                    std::uint32_t git_minor);

// HEAD's commit (when it has one) followed by the commits of all branches, remote branches and tags,
// each id once, in listing order.
Result<std::vector<std::string>> list_ref_tips(const std::filesystem::path& folder);

nlohmann::ordered_json ref_entry_to_json(const RefEntry& entry);
nlohmann::ordered_json stash_entry_to_json(const StashEntry& entry);
// {"refs", "stashes", "worktrees", "revision"}
nlohmann::ordered_json ref_listing_to_json(const RefListing& listing);
// The same value's JSON text, written directly (what list_refs answers).
std::string ref_listing_json_text(const RefListing& listing);

}  // namespace tsl
