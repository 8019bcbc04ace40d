// Diffs of one file: of the working tree (staged, unstaged, both, or an untracked file) and of a
// commit against a parent. read_worktree_diff and read_commit_diff run git limited to the file
// with a 2 MiB output cap and hand the patch to parse_file_patch, which never fails: it returns a
// FileDiff of numbered lines with the facts a viewer needs (binary, combined, modes, caps).
// Working-tree reads use git's plumbing (diff-files, diff-index), which never writes the index and
// so never runs a repository's index hooks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/repo_path.hpp"
#include "core/repository.hpp"

namespace tsl {

inline constexpr std::size_t kDiffOutputLimit = 2u * 1024 * 1024;
inline constexpr std::size_t kDiffLineLimit = 50'000;
inline constexpr std::size_t kDiffLineTextLimit = 4000;

enum class DiffLineKind { Context, Add, Delete };

struct DiffLine {
    DiffLineKind kind = DiffLineKind::Context;
    std::optional<std::uint32_t> old_number;  // absent for an added line
    std::optional<std::uint32_t> new_number;  // absent for a deleted line
    std::string text;                         // without marker byte and one trailing CR; lossy UTF-8
    bool no_newline = false;                  // git's "no newline at end of file" marker follows
    bool clipped = false;                     // longer than kDiffLineTextLimit bytes; text holds the start
};

struct DiffHunk {
    std::uint32_t old_start = 0;
    std::uint32_t old_lines = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_lines = 0;
    std::string section;          // text after the header's closing " @@", trimmed
    std::vector<DiffLine> lines;  // never empty
};

struct FileDiff {
    std::vector<DiffHunk> hunks;
    bool is_binary = false;
    bool is_combined = false;  // a combined diff (unresolved conflict); its hunks are not read
    bool too_large = false;    // output passed kDiffOutputLimit; nothing was read
    bool truncated = false;    // more than kDiffLineLimit diff lines; the rest is left out
    std::optional<std::string> old_mode;
    std::optional<std::string> new_mode;
};

// Which working-tree comparison is wanted.
enum class DiffKind { Staged, Unstaged, Untracked, Changes };

// "staged", "unstaged", "untracked", "changes".
std::optional<DiffKind> diff_kind_from_name(std::string_view name);

// The patch text as a FileDiff; `cut` says the output passed its cap (then nothing is read).
FileDiff parse_file_patch(std::string_view patch, bool cut);

// "start,count" or "start" (count 1), each an unsigned 32-bit decimal with an optional plus sign.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hunk_range(std::string_view text);

nlohmann::ordered_json file_diff_to_json(const FileDiff& diff);

// The diff of one working-tree file. Refuses a bare repository and an untracked folder.
Result<FileDiff> read_worktree_diff(const Repository& repo, const RepoPath& path,
                                    const std::optional<RepoPath>& old_path, DiffKind kind);

// The diff of one file of a commit against `parent_id`, or against nothing without one. Both ids
// must be full object ids.
Result<FileDiff> read_commit_diff(const Repository& repo, std::string_view object_id,
                                  const std::optional<std::string>& parent_id, const RepoPath& path,
                                  const std::optional<RepoPath>& old_path);

}  // namespace tsl
