// Undo: restore_plan tells what restoring a checkpoint would do (the commits the protected ref
// would leave behind, whether it is checked out, why a restore in place is refused), and
// restore_checkpoint_body moves the ref back to the checkpoint's commit (in place, after a new
// checkpoint of the ref so the restore can be undone in turn) or creates a new branch there, as
// one operation of the runner with activity kind "restore". The plan is computed again under the
// repository lock, and a ref that changed since the user looked at it is never moved.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "core/git_info.hpp"
#include "operations/checkpoint_list.hpp"
#include "core/repository.hpp"

namespace tsl {

inline constexpr std::size_t kLeavingShown = 50;

// One commit as a plan lists it.
struct CommitSubject {
    std::string id;
    std::string subject;  // %s
    bool operator==(const CommitSubject&) const = default;
};

// Writes `field`: [{"id", "subject"}, ...] into the object.
void serialize_commit_subjects(nlohmann::ordered_json& object, std::string_view field,
                               const std::vector<CommitSubject>& commits);

// Reads `git log -z --format=%H%x00%s` output: id/subject pairs until the output ends, an id has
// no terminating NUL, or an id is empty.
std::vector<CommitSubject> parse_commit_subjects(std::string_view output);

struct RestorePlan {
    Checkpoint checkpoint;
    bool checked_out = false;             // the protected ref is what HEAD stands on
    std::vector<CommitSubject> leaving;   // newest first, at most kLeavingShown
    std::uint64_t leaving_total = 0;      // all commits the ref would leave behind
    std::optional<std::string> blocked;   // why a restore in place is refused
    bool operator==(const RestorePlan&) const = default;
};

// {"checkpoint", "checkedOut", "leaving", "leavingTotal", "blocked"}
nlohmann::ordered_json restore_plan_to_json(const RestorePlan& plan);

// The plan of one stored checkpoint, read from the repository now (`git` tells how to list the
// other worktrees).
Result<RestorePlan> restore_plan(const Repository& repository, const CheckpointRow& checkpoint, const GitVersion& git);

// Moves the checkpoint's ref back to its target, only while the ref still holds `expected` (none:
// the ref must not exist) and the plan is not blocked. Run inside the repository lock.
Result<void> restore_in_place(const Repository& repository, const CheckpointRow& checkpoint,
                              const std::optional<std::string>& expected, const GitVersion& git);

// The IPC argument `target`.
struct RestoreTarget {
    enum class Kind : std::uint8_t { InPlace, NewBranch };
    Kind kind = Kind::InPlace;
    std::optional<std::string> expected;  // InPlace: the `current` the user saw
    std::string name;                     // NewBranch: the new branch's name
    bool operator==(const RestoreTarget&) const = default;
};

// {"kind": "inPlace", "expected": text|null|absent} or {"kind": "newBranch", "name": text}; other
// fields are ignored. On a value of another shape returns the JSON reader's description.
std::expected<RestoreTarget, std::string> restore_target_from_json(const nlohmann::json& value);

// "Restored {} to {}" / "Created {} from the checkpoint of {}"
std::string restore_summary(const CheckpointRow& checkpoint, const RestoreTarget& target);

// The IPC bodies.
Result<RestorePlan> get_restore_plan_body(AppState& state, std::string_view repository_id,
                                          std::string_view checkpoint_id);
Result<void> restore_checkpoint_body(AppState& state, std::string_view repository_id, std::string_view checkpoint_id,
                                     const RestoreTarget& target);

}  // namespace tsl
