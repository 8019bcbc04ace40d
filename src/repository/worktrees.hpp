// The worktrees of a repository as `git worktree list --porcelain` reports them, main worktree
// first. list_worktrees runs git (with -z from git 2.36 on); parse_worktree_list is the parser alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tsl {

struct WorktreeEntry {
    std::string path;                   // the folder as git prints it
    std::optional<std::string> head;    // the commit checked out there
    std::optional<std::string> branch;  // full ref name ("refs/heads/main"); absent when detached
    bool is_bare = false;
    bool is_detached = false;
    bool is_locked = false;
    bool is_prunable = false;
    bool is_current = false;  // names the caller's folder (compared as paths, nothing resolved on disk)
    bool operator==(const WorktreeEntry&) const = default;
};

// True for git 2.36 and newer, whose `worktree list` understands -z.
bool worktree_list_takes_nul(std::uint32_t major, std::uint32_t minor);

// Parses the porcelain listing; lines end in NUL when `nul_separated`, else in line feeds.
std::vector<WorktreeEntry> parse_worktree_list(std::string_view bytes, bool nul_separated,
                                               const std::filesystem::path& folder);

// Runs `worktree list --porcelain` in the folder (the repository's root).
Result<std::vector<WorktreeEntry>> list_worktrees(const std::filesystem::path& folder, std::uint32_t major,
                                                  std::uint32_t minor);

// {"path", "head", "branch", "isBare", "isDetached", "isLocked", "isPrunable", "isCurrent"}
nlohmann::ordered_json worktree_to_json(const WorktreeEntry& entry);

}  // namespace tsl
