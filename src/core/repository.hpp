// Repository: an opened repository as the registry returns it. Every repository command gets one
// from resolve_repository (registry.hpp) by its repositoryId and runs git in `root`.
#pragma once

#include <filesystem>
#include <string>

namespace tsl {

struct Repository {
    std::filesystem::path root;        // top-level working folder; the git directory when bare
    std::filesystem::path git_dir;     // absolute; a linked worktree's private folder
    std::filesystem::path common_dir;  // absolute; shared by all worktrees (the operation lock's key)
    std::string object_format;         // "sha1", "sha256"
    bool is_bare = false;
    bool trusted = false;              // the user's decision, from the registry row
    bool operator==(const Repository&) const = default;
};

}  // namespace tsl
