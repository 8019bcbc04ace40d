// Recovery checkpoints: before an operation that can move a ref, the commit the ref points at is
// pinned under refs/tessellary/checkpoints/<id> and a `checkpoints` row remembers which ref it
// protected and why, so the ref can be put back later. create_checkpoint pins (the operation runner
// calls it inside the repository lock); prune_checkpoints keeps the newest 50 per repository;
// discard_checkpoint / remove_checkpoint_ref / delete_checkpoint_row take one away, ref first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "base/error.hpp"

namespace tsl {

inline constexpr std::string_view kCheckpointRefPrefix = "refs/tessellary/checkpoints/";
inline constexpr std::size_t kCheckpointsKept = 50;

// Which ref a new checkpoint protects.
struct CheckpointTarget {
    enum class Kind : std::uint8_t {
        CurrentHead,              // the branch HEAD names, or "HEAD" when detached
        Ref,                      // `ref_name` as given (a full ref name)
        UnreachableDetachedHead,  // "HEAD", only when detached at a commit no branch, tag or remote reaches
    };
    Kind kind = Kind::CurrentHead;
    std::string ref_name;  // for Kind::Ref

    static CheckpointTarget current_head() { return {Kind::CurrentHead, {}}; }
    static CheckpointTarget ref(std::string name) { return {Kind::Ref, std::move(name)}; }
    static CheckpointTarget unreachable_detached_head() { return {Kind::UnreachableDetachedHead, {}}; }
    bool operator==(const CheckpointTarget&) const = default;
};

// One stored checkpoint (a row of `checkpoints`).
struct CheckpointRow {
    std::string id;             // 32 lowercase hex digits; the last component of its ref
    std::string repository_id;  // as the operation was called with
    std::int64_t created_at = 0;  // ms since the epoch
    std::string reason;         // the operation's summary
    std::string ref_name;       // "HEAD", refs/heads/<x> or refs/remotes/<x>
    std::string target;         // the pinned commit
    bool operator==(const CheckpointRow&) const = default;
};

// refs/tessellary/checkpoints/<id>
std::string checkpoint_ref(std::string_view checkpoint_id);

// Pins the protected ref's commit: ref created (must not exist yet) and read back, then the row
// inserted. None when there is nothing to protect (unborn branch, missing ref, a HEAD that is not
// detached or still reachable for UnreachableDetachedHead). Does not prune.
Result<std::optional<CheckpointRow>> create_checkpoint(AppState& state, const std::filesystem::path& folder,
                                                       std::string_view repository_id, const CheckpointTarget& target,
                                                       std::string_view reason);

// Keeps at most 50 rows of the repository: those named in `keep` (checkpoints the caller still
// needs) and the newest others, discarding the rest. Failures are ignored; a checkpoint whose ref
// stays keeps its row.
void prune_checkpoints(AppState& state, const std::filesystem::path& folder, std::string_view repository_id,
                       const std::vector<std::string>& keep = {});

// Removes the ref, then (only when that worked) the row; failures are swallowed.
void discard_checkpoint(AppState& state, const std::filesystem::path& folder, const CheckpointRow& checkpoint);

// Deletes the checkpoint's ref if it still points at its target. A ref already gone or moved
// counts as removed; OperationFailed "The checkpoint could not be deleted." when it stays intact.
Result<void> remove_checkpoint_ref(const std::filesystem::path& folder, const CheckpointRow& checkpoint);

// DELETE FROM checkpoints WHERE id = ?1 (a missing row is success).
Result<void> delete_checkpoint_row(Guarded<Database>& database, std::string_view checkpoint_id);

// Whether the checkpoint's own ref exists and names its target.
Result<bool> checkpoint_ref_intact(const std::filesystem::path& folder, const CheckpointRow& checkpoint);

// The repository's rows, newest first (equal times: later insertion first).
Result<std::vector<CheckpointRow>> list_checkpoint_rows(Guarded<Database>& database, std::string_view repository_id);

// One row of the list query: id, repository_id, created_at, reason, ref_name, target.
Result<CheckpointRow> checkpoint_from_row(const std::vector<SqlValue>& row);

// OperationFailed "A recovery checkpoint could not be created, so nothing was changed." with the
// detail (redacted, when not blank) and the writable/locked hint.
AppError checkpoint_failed_error(std::string_view detail);

// True when HEAD names a branch (symbolic-ref succeeds).
Result<bool> head_is_branch(const std::filesystem::path& folder);

// "HEAD", refs/heads/<x> or refs/remotes/<x> (x not empty, not starting with '-'); otherwise
// InvalidInput "Checkpoints can only protect branches.".
Result<void> require_protectable_ref(std::string_view ref_name);

}  // namespace tsl
