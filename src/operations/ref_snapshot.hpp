// Ref snapshots: every branch, tag and remote-tracking branch with its object id, plus where HEAD
// points, read before and after an operation; diff_ref_snapshots turns two snapshots into the list
// of refs the operation changed. The program's own refs (refs/tessellary/) never appear.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tsl {

// Ref name → value, ordered byte-wise. "HEAD" maps to the full ref HEAD names, or to the commit
// when HEAD is detached (no entry when a detached HEAD names no commit).
using RefSnapshot = std::map<std::string, std::string>;

// One ref whose value an operation changed; `before` is absent for a created ref, `after` for a
// deleted one.
struct RefChange {
    std::string name;
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool operator==(const RefChange&) const = default;
};

// for-each-ref of refs/heads, refs/tags and refs/remotes in the folder, plus HEAD's entry.
Result<RefSnapshot> ref_snapshot(const std::filesystem::path& folder);

// The "HEAD" entry of a snapshot: the full ref HEAD names, else the detached commit, else none.
Result<std::optional<std::string>> head_snapshot_value(const std::filesystem::path& folder);

// The changes from `before` to `after`, in byte-wise name order ("HEAD" before every refs/ name).
std::vector<RefChange> diff_ref_snapshots(const RefSnapshot& before, const RefSnapshot& after);

}  // namespace tsl
