// Two short texts that tell whether a repository changed, both fnv1a_hex digests:
// - repository_snapshot_id: from git's answers (refs outside refs/tessellary/, HEAD, tracked files'
//   status, configuration, stopped operation); a preview records it and execution compares it.
//   Three git runs (five with an unborn branch or a git older than 2.45).
// - repository_fingerprint (the IPC get_repository_fingerprint): from the times and sizes of the git
//   directory files git rewrites and of the refs folder; runs no git, polled by the page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/repository.hpp"

namespace tsl {


// The refs walk records at most this many entries.
inline constexpr std::size_t kRefsWalkLimit = 20000;

// The snapshot id: git reads in the repository's root; the first failing run is returned.
Result<std::string> repository_snapshot_id(const Repository& repository);

// The snapshot id with the status git printed for it (porcelain v2 of the tracked files, untracked
// ones left out; empty for a bare repository), for callers that would otherwise run status again.
struct RepositorySnapshot {
    std::string id;
    std::string tracked_status;
    std::string config_list;  // `git config --list -z` as read for the id
    std::string symbolic_head;  // `git symbolic-ref --quiet HEAD`: the branch's full name and a newline; empty when detached
};
Result<RepositorySnapshot> read_repository_snapshot(const Repository& repository);

// Appends the path's bytes, then (lstat) its modification time in nanoseconds as 16 little-endian
// bytes, its size as 8 little-endian bytes and 0xFF; or 0x00 0xFF when it cannot be examined.
void append_stat_record(const std::filesystem::path& path, std::string& buffer);

// Appends the records of everything below `folder`, depth first in byte order of the names, and
// walks each folder where it stands; a symbolic link is recorded by itself and walked only when it
// leads to a folder inside `boundary` (the common git directory), never out of it. Stops for good
// once `counter` reaches kRefsWalkLimit. Folders that cannot be read add nothing. Never recurses on
// the call stack.
void walk_refs_tree(const std::filesystem::path& folder, std::string& buffer, std::size_t& counter,
                    const std::filesystem::path& boundary);

// The front-end fingerprint of the repository. Never fails.
std::string repository_fingerprint(const Repository& repository);

}  // namespace tsl
