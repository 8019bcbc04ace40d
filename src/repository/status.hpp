// The working tree's changes and conflicts with the current branch's upstream counts, read from
// git's porcelain v2 status. read_worktree_status runs git and parses; parse_porcelain_status is the
// parser alone. In a repository the user has not trusted, its own filters are switched off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/repo_path.hpp"
#include "core/repository.hpp"

namespace tsl {

enum class ChangeKind : std::uint8_t { Unmodified, Modified, Added, Deleted, Renamed, Copied, TypeChanged, Unmerged, Unknown };
enum class StatusEntryKind : std::uint8_t { Tracked, Conflicted, Untracked, Ignored };

// The kind for one status letter of git (" " and "." unmodified, M, A, D, R, C, T, U); any other byte
// is Unknown.
ChangeKind change_kind_from_letter(char letter);
std::string_view change_kind_json_name(ChangeKind kind);          // "typeChanged"
std::string_view status_entry_kind_json_name(StatusEntryKind kind);  // "conflicted"

struct StatusEntry {
    RepoPath path;
    std::optional<RepoPath> orig_path;  // the source of a rename or copy
    StatusEntryKind kind = StatusEntryKind::Tracked;
    ChangeKind index = ChangeKind::Unmodified;     // HEAD to index
    ChangeKind worktree = ChangeKind::Unmodified;  // index to working tree
    std::optional<std::string> conflict;           // git's two-letter code of a conflicted entry ("UU")
    bool is_submodule = false;
    bool operator==(const StatusEntry&) const = default;
};

struct UpstreamStatus {
    std::string name;                   // as git names it ("origin/main")
    std::optional<std::uint32_t> ahead;  // both absent when the upstream branch is gone
    std::optional<std::uint32_t> behind;
    bool operator==(const UpstreamStatus&) const = default;
};

struct StatusReport {
    std::vector<StatusEntry> entries;  // git's order
    std::optional<UpstreamStatus> upstream;
    bool operator==(const StatusReport&) const = default;
};

// Parses `status --porcelain=v2 --branch -z` output. A record that does not fit is GitFailed
// "Could not understand Git's status output." and nothing is returned.
Result<StatusReport> parse_porcelain_status(std::string_view bytes);

// Runs git's status in the repository's root (untracked files listed, ignored ones not, submodules
// whose only change is their content left out) and parses it.
Result<StatusReport> read_worktree_status(const Repository& repository);

// {"entries": [...], "upstream": null | {"name", "ahead", "behind"}}
nlohmann::ordered_json status_report_to_json(const StatusReport& report);
nlohmann::ordered_json status_entry_to_json(const StatusEntry& entry);

}  // namespace tsl
