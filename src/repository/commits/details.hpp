// The details of one commit: ids, author and committer, full message, and the files it changed
// compared with one of its parents (at most kMaxCommitFiles), each with status, modes and line
// counts. read_commit_detail runs `show` for the record and list_commit_files (`diff-tree`) for
// the file list; the page then asks for one file's diff with read_commit_diff (diff.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/repo_path.hpp"
#include "core/repository.hpp"
#include "repository/status.hpp"

namespace tsl {

inline constexpr std::size_t kMaxCommitFiles = 5000;

struct Signature {
    std::string name;
    std::string email;
    std::int64_t time = 0;  // seconds since the epoch; 0 when git's field is no number
};

struct ChangedFile {
    RepoPath path;                      // after the change (a rename's or copy's destination)
    std::optional<RepoPath> old_path;   // a rename's or copy's source
    ChangeKind status = ChangeKind::Unknown;
    std::optional<std::uint8_t> similarity;
    std::string old_mode;               // all zeros for an added file
    std::string new_mode;               // all zeros for a deleted file
    std::optional<std::uint32_t> additions;  // absent for a binary file or a missing count
    std::optional<std::uint32_t> deletions;
    bool is_binary = false;
};

struct CommitDetail {
    std::string id;
    std::vector<std::string> parents;
    std::string tree;
    Signature author;
    Signature committer;
    std::string message;                     // trailing white space removed
    std::optional<std::string> compared_parent;
    std::vector<ChangedFile> files;
    bool files_truncated = false;            // more than kMaxCommitFiles changed
};

nlohmann::ordered_json commit_detail_to_json(const CommitDetail& detail);
nlohmann::ordered_json changed_file_to_json(const ChangedFile& file);

// The commit named by `object_id` (4 to 64 hexadecimal digits, resolved by git), its files
// compared with `parent_id` (which must be one of its parents) or else its first parent.
Result<CommitDetail> read_commit_detail(const Repository& repo, std::string_view object_id,
                                        const std::optional<std::string>& parent_id);

// The files changed between the parent (or nothing) and the commit, both full ids; the flag says
// the list was cut at kMaxCommitFiles.
Result<std::pair<std::vector<ChangedFile>, bool>> list_commit_files(const std::filesystem::path& folder,
                                                                    std::string_view commit_id,
                                                                    const std::optional<std::string>& parent_id);

}  // namespace tsl
