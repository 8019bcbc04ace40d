/*
 * Keeps a log of operations per repository in the activity table and reads it back newest first.
 * record_activity writes an entry's ref changes as JSON text, inserts the row and prunes old ones
 * under one database lock. Reading runs the other way: list_activity_body checks the repository
 * and bounds the limit, select_activity fetches rows, and activity_from_row rebuilds each entry,
 * which activity_entry_to_json can then shape for output. The column order in the SQL, the insert
 * values and the row indexes must stay in step.
 */
#include "operations/activity.hpp"

#include <fmt/format.h>

#include "repository/registry.hpp"
#include "core/storage.hpp"

namespace tsl {

namespace {

constexpr std::string_view kInsertActivity =
    "INSERT INTO activity (id, repository_id, kind, summary, started_at, finished_at,"
    " outcome, message, ref_changes, checkpoint_id)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Keeps the newest rows; rowid breaks ties of started_at so the row just written is never the
// one cut when several rows share its time.
constexpr std::string_view kPruneActivity =
    "DELETE FROM activity WHERE repository_id = ?1 AND id NOT IN ("
    "SELECT id FROM activity WHERE repository_id = ?1"
    " ORDER BY started_at DESC, rowid DESC LIMIT ?2)";

// activity_from_row reads these columns by position, 0 for id up to 9 for checkpoint_id, so a
// reordered or added column must be matched there.
constexpr std::string_view kSelectActivity =
    "SELECT id, repository_id, kind, summary, started_at, finished_at, outcome,"
    " message, ref_changes, checkpoint_id"
    " FROM activity WHERE repository_id = ?1"
    " ORDER BY started_at DESC, rowid DESC LIMIT ?2";

// The accepted shapes need only two levels, a list of changes. The bound matters for unknown
// members of a change, which are otherwise ignored however deeply they nest.
constexpr int kMaxRefChangesDepth = 128;

SqlValue optional_value(const std::optional<std::string>& text) {
    if (text) return *text;
    return nullptr;
}

// An absent text becomes an explicit null, so the key stays in the output and differs from an
// empty string.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
    if (text) return *text;
    return nullptr;
}

// A member that must be a string or null; missing counts as null.
std::expected<std::optional<std::string>, std::string> optional_string(const nlohmann::json& value,
                                                                       std::string_view what) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(fmt::format("`{}` must be a string or null", what));
}

}  // namespace

std::string_view activity_outcome_text(ActivityOutcome outcome) {
    switch (outcome) {
        case ActivityOutcome::Succeeded: return "succeeded";
        case ActivityOutcome::Stopped: return "stopped";
        case ActivityOutcome::Failed: return "failed";
    }
    // Reached only when the value is none of the listed enumerators.
    return "failed";
}

ActivityOutcome parse_activity_outcome(std::string_view text) {
    if (text == "succeeded") return ActivityOutcome::Succeeded;
    if (text == "stopped") return ActivityOutcome::Stopped;
    // Any unknown text reads as Failed, so an unrecognised stored outcome is never shown as a
    // success.
    return ActivityOutcome::Failed;
}

nlohmann::ordered_json ref_change_to_json(const RefChange& change) {
    nlohmann::ordered_json out;
    out["name"] = change.name;
    out["before"] = optional_json(change.before);
    out["after"] = optional_json(change.after);
    return out;
}

Result<void> ref_changes_to_json(const std::vector<RefChange>& changes, std::string& out) {
    // Made an array explicitly so that no changes are written as [] and not as null, which
    // parse_ref_changes_json would reject.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& change : changes) list.push_back(ref_change_to_json(change));
    // dump throws when a string is not valid UTF-8, as a ref name may be. It throws before
    // anything is appended, so `out` is then unchanged.
    try {
        out += list.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(with_detail(make_error(ErrorKind::Internal, "Could not record the operation."), e.what()));
    }
    return {};
}

// Accepts a list whose changes are either objects with named members or arrays of three. The first
// bad element fails the whole text, so the caller never gets a partial list.
std::expected<std::vector<RefChange>, std::string> parse_ref_changes_json(std::string_view text) {
    bool too_deep = false;
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(
            text,
            [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > kMaxRefChangesDepth) too_deep = true;
                // Returning false only discards the value; the parser carries on and reports no
                // error. The flag therefore records the excess for the check after parsing. Depth
                // 128 passes, 129 does not.
                return !too_deep;
            });
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (too_deep) return std::unexpected(std::string("recursion limit exceeded"));
    if (!parsed.is_array()) return std::unexpected(std::string("expected a sequence"));

    std::vector<RefChange> changes;
    for (const auto& element : parsed) {
        RefChange change;
        if (element.is_object()) {
            auto name = element.find("name");
            if (name == element.end()) return std::unexpected(std::string("missing field `name`"));
            if (!name->is_string()) return std::unexpected(std::string("`name` must be a string"));
            change.name = name->get<std::string>();
            // Each key is paired with the address of its field, so one loop body fills both. A
            // missing key leaves the field empty, the same as null.
            for (auto [key, slot] : {std::pair{"before", &change.before}, std::pair{"after", &change.after}}) {
                auto member = element.find(key);
                if (member == element.end()) continue;
                auto value = optional_string(*member, key);
                if (!value) return std::unexpected(value.error());
                *slot = std::move(*value);
            }
        } else if (element.is_array()) {
            // The positional form is name, before, after: ["refs/heads/main", null, "abc"]
            // describes a ref with no earlier value. Both ends must be present, as null if empty.
            // ref_change_to_json writes the object form.
            if (element.size() != 3) return std::unexpected(std::string("a change needs 3 elements"));
            if (!element[0].is_string()) return std::unexpected(std::string("`name` must be a string"));
            change.name = element[0].get<std::string>();
            auto before = optional_string(element[1], "before");
            if (!before) return std::unexpected(before.error());
            auto after = optional_string(element[2], "after");
            if (!after) return std::unexpected(after.error());
            change.before = std::move(*before);
            change.after = std::move(*after);
        } else {
            return std::unexpected(std::string("a change must be a map or a sequence"));
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

Result<void> record_activity(Guarded<Database>& database, const ActivityEntry& entry) {
    std::string changes;
    // Done before the lock is taken: a failure here leaves the database untouched, and other
    // threads do not wait for the conversion.
    TRY(ref_changes_to_json(entry.ref_changes, changes));
    auto db = database.lock();
    // The values follow the placeholders ?1 to ?10 of kInsertActivity in order.
    TRY(db->execute(kInsertActivity,
                    {entry.id, entry.repository_id, entry.kind, entry.summary, entry.started_at, entry.finished_at,
                     std::string(activity_outcome_text(entry.outcome)), optional_value(entry.message), changes,
                     optional_value(entry.checkpoint_id)}));
    // Runs under the same lock as the insert, and only for this repository: once it holds
    // kActivityKept rows, each new one pushes out the oldest.
    TRY(db->execute(kPruneActivity, {entry.repository_id, kActivityKept}));
    return {};
}

Result<ActivityEntry> activity_from_row(const std::vector<SqlValue>& row) {
    ActivityEntry entry;
    entry.id = TRY(column_text(row, 0));
    entry.repository_id = TRY(column_text(row, 1));
    entry.kind = TRY(column_text(row, 2));
    entry.summary = TRY(column_text(row, 3));
    entry.started_at = TRY(column_integer(row, 4));
    entry.finished_at = TRY(column_integer(row, 5));
    entry.outcome = parse_activity_outcome(TRY(column_text(row, 6)));
    entry.message = TRY(column_optional_text(row, 7));
    auto changes = parse_ref_changes_json(TRY(column_text(row, 8)));
    // Unreadable ref changes leave the list empty and the rest of the entry is still returned. A
    // column that cannot be read, in contrast, fails the row.
    if (changes) entry.ref_changes = std::move(*changes);
    entry.checkpoint_id = TRY(column_optional_text(row, 9));
    return entry;
}

Result<std::vector<ActivityEntry>> select_activity(Guarded<Database>& database, std::string_view repository_id,
                                                   std::int64_t limit) {
    // Declared outside the block so that the rows outlive the lock, which is released before their
    // JSON is parsed.
    std::vector<std::vector<SqlValue>> rows;
    {
        auto db = database.lock();
        rows = TRY(db->query(kSelectActivity, {std::string(repository_id), limit}));
    }
    std::vector<ActivityEntry> entries;
    entries.reserve(rows.size());
    // One failing row ends the whole call with its error; the entries already built are dropped.
    for (const auto& row : rows) entries.push_back(TRY(activity_from_row(row)));
    return entries;
}

// Absent gives 200, 0 or -5 gives 1, and large requests are cut to kActivityKept. The lower bound
// matters because SQLite treats a negative LIMIT as no limit.
std::int64_t effective_activity_limit(std::optional<std::int64_t> requested) {
    if (!requested) return 200;
    if (*requested <= 0) return 1;
    return std::min(*requested, kActivityKept);
}

Result<std::vector<ActivityEntry>> list_activity_body(AppState& state, std::string_view repository_id,
                                                      std::optional<std::int64_t> limit) {
    // Called only for its error, which ends the call before any query; the resolved value is not
    // used.
    TRY(resolve_repository(state, repository_id));
    return select_activity(state.database, repository_id, effective_activity_limit(limit));
}

nlohmann::ordered_json activity_entry_to_json(const ActivityEntry& entry) {
    // Starts as an array so that an entry without ref changes shows [] and not null.
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const auto& change : entry.ref_changes) changes.push_back(ref_change_to_json(change));
    nlohmann::ordered_json out;
    out["id"] = entry.id;
    out["repositoryId"] = entry.repository_id;
    out["kind"] = entry.kind;
    out["summary"] = entry.summary;
    out["startedAt"] = entry.started_at;
    out["finishedAt"] = entry.finished_at;
    out["outcome"] = std::string(activity_outcome_text(entry.outcome));
    out["message"] = optional_json(entry.message);
    out["refChanges"] = std::move(changes);
    out["checkpointId"] = optional_json(entry.checkpoint_id);
    return out;
}

}  // namespace tsl
