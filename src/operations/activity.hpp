// The activity log: one row per operation of the operation runner (what was done, when, how it
// ended, which refs it changed, the checkpoint that can undo it), the newest 500 kept per
// repository. record_activity writes a row (the runner's last step); list_activity_body serves the
// page's list_activity, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "operations/ref_snapshot.hpp"

namespace tsl {

inline constexpr std::int64_t kActivityKept = 500;

enum class ActivityOutcome : std::uint8_t { Succeeded, Stopped, Failed };

// "succeeded", "stopped", "failed"
std::string_view activity_outcome_text(ActivityOutcome outcome);
// Exactly "succeeded" or "stopped" give those; every other text is Failed.
ActivityOutcome parse_activity_outcome(std::string_view text);

struct ActivityEntry {
    std::string id;
    std::string repository_id;
    std::string kind;     // "commit", "amend", "deleteBranch", ...
    std::string summary;  // one line for the user
    std::int64_t started_at = 0;   // ms since the epoch
    std::int64_t finished_at = 0;  // ms since the epoch
    ActivityOutcome outcome = ActivityOutcome::Succeeded;
    std::optional<std::string> message;  // the error message of a failed operation
    std::vector<RefChange> ref_changes;
    std::optional<std::string> checkpoint_id;
    bool operator==(const ActivityEntry&) const = default;
};

// Appends the compact JSON array [{"name","before","after"}...] to `out`; Internal "Could not
// record the operation." when a text cannot be written as JSON.
Result<void> ref_changes_to_json(const std::vector<RefChange>& changes, std::string& out);

// The changes stored in a row: an array of objects {name, before?, after?} or of [name, before,
// after] triples. Returns the parser's description on anything else.
std::expected<std::vector<RefChange>, std::string> parse_ref_changes_json(std::string_view text);

// Inserts the row, then prunes the repository's rows beyond the newest 500 (ties of started_at
// broken by insertion order), both under one hold of the database mutex.
Result<void> record_activity(Guarded<Database>& database, const ActivityEntry& entry);

// One row of the list query (id, repository_id, kind, summary, started_at, finished_at, outcome,
// message, ref_changes, checkpoint_id). Unreadable ref changes give an empty list.
Result<ActivityEntry> activity_from_row(const std::vector<SqlValue>& row);

// The rows of one repository, newest first (equal started_at: later insertion first), at most
// `limit` of them. No repository lookup.
Result<std::vector<ActivityEntry>> select_activity(Guarded<Database>& database, std::string_view repository_id,
                                                   std::int64_t limit);

// The limit the page asked for, applied: none → 200, 0 → 1, above 500 → 500.
std::int64_t effective_activity_limit(std::optional<std::int64_t> requested);

// list_activity: resolves the repository (its error returned), then the newest entries.
Result<std::vector<ActivityEntry>> list_activity_body(AppState& state, std::string_view repository_id,
                                                      std::optional<std::int64_t> limit);

// {"name", "before", "after"}
nlohmann::ordered_json ref_change_to_json(const RefChange& change);
// {"id", "repositoryId", "kind", "summary", "startedAt", "finishedAt", "outcome", "message",
//  "refChanges", "checkpointId"}
nlohmann::ordered_json activity_entry_to_json(const ActivityEntry& entry);

}  // namespace tsl
