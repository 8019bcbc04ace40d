/*
 * Opens the app's SQLite database, brings its schema up to date and runs statements on it. Both
 * open functions get a raw handle from open_handle, wrap it in a Database that owns it, and pass
 * that through migrate_database, which applies the missing steps one by one. execute and query
 * share prepare for a single statement with bound values, while execute_batch runs whole scripts
 * without parameters. SQLite failures become storage errors carrying the connection's latest
 * message, so that message has to be read before the next call on the handle. The connection has
 * no mutex of its own, so callers must not use it from two threads at once.
 */
#include "core/storage.hpp"

#include <sqlite3.h>

#include <array>
#include <system_error>

#include <fmt/format.h>

namespace tsl {

namespace {

// Read-write, create, URI file names, no per-connection mutex (the owner's mutex guards it).
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Pins the combined value: 0x2 read-write, 0x4 create, 0x40 URI and 0x8000 no mutex add up to
// 0x8046.
static_assert(kOpenFlags == 0x8046);
// How long a statement waits for another connection's lock before it fails as busy.
constexpr int kBusyTimeoutMs = 3000;

// The migration scripts; step N brings user_version to N.
constexpr std::array<std::string_view, kSchemaVersion> kMigrationSteps{
    "CREATE TABLE repositories (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    path TEXT NOT NULL UNIQUE,\n"
    "    name TEXT NOT NULL,\n"
    "    last_opened_at INTEGER NOT NULL\n"
    ");",

    "ALTER TABLE repositories ADD COLUMN trusted INTEGER NOT NULL DEFAULT 0;",

    "CREATE TABLE activity (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    repository_id TEXT NOT NULL,\n"
    "    kind TEXT NOT NULL,\n"
    "    summary TEXT NOT NULL,\n"
    "    started_at INTEGER NOT NULL,\n"
    "    finished_at INTEGER NOT NULL,\n"
    "    outcome TEXT NOT NULL,\n"
    "    message TEXT,\n"
    "    ref_changes TEXT NOT NULL,\n"
    "    checkpoint_id TEXT\n"
    ");\n"
    "CREATE INDEX activity_by_repository ON activity (repository_id, started_at);\n"
    "CREATE TABLE checkpoints (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    repository_id TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    reason TEXT NOT NULL,\n"
    "    ref_name TEXT NOT NULL,\n"
    "    target TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX checkpoints_by_repository ON checkpoints (repository_id, created_at);",
};

AppError last_error(sqlite3* handle) {
    return storage_error(handle ? sqlite3_errmsg(handle) : "out of memory");
}

// SQLite's C interface stops at the first NUL, so the rest of a path or script would be ignored
// silently; callers turn that into an error instead.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Finalizes a prepared statement when dropped.
struct Statement {
    // Null until prepare fills it; finalizing null does nothing, so a failed prepare needs no
    // special care.
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Prepares exactly one statement and binds ?1..?N.
Result<void> prepare(sqlite3* handle, std::string_view sql, const std::vector<SqlValue>& params, Statement& out) {
    if (!handle) return fail(storage_error("the database connection is closed"));
    if (holds_nul(sql)) return fail(storage_error("the statement text holds a NUL byte"));
    const char* tail = nullptr;
    // The length is passed because the view need not end in NUL. tail is set to where the first
    // statement ends.
    if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &out.stmt, &tail) != SQLITE_OK) {
        return fail(last_error(handle));
    }
    // SQLite reports success with a null statement for text that is empty or only a comment.
    if (!out.stmt) return fail(storage_error("the statement text holds no statement"));
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    // "SELECT 1; " leaves only a blank and passes; "SELECT 1; SELECT 2" leaves a second statement
    // and is refused, where SQLite itself would skip it without a word. A comment after the
    // semicolon is refused too.
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        return fail(storage_error("the statement text holds more than one statement"));
    }
    // This is the highest parameter number, so ?1 used twice still takes one value. Without the
    // check, a parameter left unbound would quietly count as NULL.
    const int expected = sqlite3_bind_parameter_count(out.stmt);
    if (expected != static_cast<int>(params.size())) {
        return fail(storage_error(fmt::format("the statement takes {} parameters, {} were given", expected, params.size())));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
            rc = sqlite3_bind_int64(out.stmt, index, *n);
        } else if (const auto* s = std::get_if<std::string>(&params[i])) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so params need not outlive this call.
            // The explicit size keeps text with a NUL inside whole.
            rc = sqlite3_bind_text64(out.stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(out.stmt, index);
        }
        if (rc != SQLITE_OK) return fail(last_error(handle));
    }
    return {};
}

// Goes by the type of the stored value, not the column's declared type, so one column can give
// different alternatives from row to row. Text and blobs both become strings and cannot be told
// apart afterwards.
Result<SqlValue> read_column(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
        case SQLITE_NULL:
            return SqlValue(nullptr);
        case SQLITE_INTEGER:
            return SqlValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
        case SQLITE_TEXT: {
            // Fetched before the byte count, so that the count below is that of the UTF-8 text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            return SqlValue(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))));
        }
        case SQLITE_BLOB: {
            // SQLite gives a null pointer for a blob of length zero, hence the fallback to an
            // empty string.
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, index));
            return SqlValue(std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))));
        }
        default:
            return fail(storage_error(fmt::format("column {} holds a floating-point value", index)));
    }
}

// The pointer leads into the row and is good only while the row lives unchanged. Indexes start at
// 0: a row of four columns takes 0 to 3.
Result<const SqlValue*> column_at(const std::vector<SqlValue>& row, std::size_t index) {
    if (index >= row.size()) return fail(storage_error(fmt::format("column {} is out of range", index)));
    return &row[index];
}

Result<sqlite3*> open_handle(const std::string& name) {
    if (holds_nul(name)) return fail(storage_error("the database path holds a NUL byte"));
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &handle, kOpenFlags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed. The message is read first because closing frees it; closing a null handle does
        // nothing.
        AppError error = handle ? last_error(handle) : storage_error(sqlite3_errstr(rc));
        sqlite3_close(handle);
        return fail(std::move(error));
    }
    return handle;
}

Result<std::int64_t> read_user_version(Database& database) {
    auto rows = TRY(database.query("PRAGMA user_version"));
    if (rows.empty()) return fail(storage_error("PRAGMA user_version returned no row"));
    const std::int64_t version = TRY(column_integer(rows.front(), 0));
    // A version of -1 would make the migration start at step 0 and read before the first script.
    if (version < 0) return fail(storage_error(fmt::format("the schema version {} is negative", version)));
    return version;
}

// One step in its own transaction; rolled back when any part fails.
Result<void> apply_step(Database& database, int step) {
    TRY(database.execute_batch("BEGIN DEFERRED"));
    auto applied = [&]() -> Result<void> {
        // Step 1 is the script at index 0.
        TRY(database.execute_batch(kMigrationSteps[static_cast<std::size_t>(step - 1)]));
        TRY(database.execute_batch(fmt::format("PRAGMA user_version = {}", step)));
        return database.execute_batch("COMMIT");
    }();
    // After some errors SQLite has already rolled back by itself and autocommit is on again; a
    // second ROLLBACK would only fail. A COMMIT that fails as busy leaves the transaction open,
    // and that case is rolled back here.
    if (!applied && !sqlite3_get_autocommit(database.handle())) {
        (void)database.execute_batch("ROLLBACK");
    }
    return applied;
}

}  // namespace

AppError storage_error(std::string_view failure_text) {
    return with_detail(make_error(ErrorKind::Storage, "The local app database failed."), failure_text);
}

Database& Database::operator=(Database&& other) noexcept {
    // Without this test, assigning a database to itself would close its own connection.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    // Clearing handle_ makes a second close harmless and lets later calls report a closed
    // connection rather than use a dead handle.
    if (handle_) sqlite3_close_v2(std::exchange(handle_, nullptr));
}

// Stops at the first statement that fails; those before it stay in effect unless the script runs
// inside a transaction, as in apply_step. Rows are dropped, as no callback is given.
Result<void> Database::execute_batch(std::string_view sql) {
    if (!handle_) return fail(storage_error("the database connection is closed"));
    if (holds_nul(sql)) return fail(storage_error("the statement text holds a NUL byte"));
    // The copy supplies the ending NUL that sqlite3_exec needs and a view may lack.
    const std::string text(sql);
    if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(last_error(handle_));
    return {};
}

Result<int> Database::execute(std::string_view sql, const std::vector<SqlValue>& params) {
    Statement statement;
    TRY(prepare(handle_, sql, params, statement));
    int rc;
    // Steps to the end even when rows come back, so the statement runs to completion.
    while ((rc = sqlite3_step(statement.stmt)) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) return fail(last_error(handle_));
    // Counts the rows of the latest INSERT, UPDATE or DELETE. Other statements, such as CREATE
    // TABLE, leave the earlier count in place.
    return sqlite3_changes(handle_);
}

Result<std::vector<std::vector<SqlValue>>> Database::query(std::string_view sql, const std::vector<SqlValue>& params) {
    Statement statement;
    TRY(prepare(handle_, sql, params, statement));
    std::vector<std::vector<SqlValue>> rows;
    const int columns = sqlite3_column_count(statement.stmt);
    int rc;
    while ((rc = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
        std::vector<SqlValue> row;
        row.reserve(static_cast<std::size_t>(columns));
        // One unreadable column fails the whole query, and the rows read so far are dropped.
        for (int i = 0; i < columns; ++i) row.push_back(TRY(read_column(statement.stmt, i)));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return fail(last_error(handle_));
    return rows;
}

// No conversion takes place: a stored 5 or a NULL is an error here, not "5" or an empty text.
Result<std::string> column_text(const std::vector<SqlValue>& row, std::size_t index) {
    const SqlValue* value = TRY(column_at(row, index));
    if (const auto* s = std::get_if<std::string>(value)) return *s;
    return fail(storage_error(fmt::format("column {} is not text", index)));
}

Result<std::optional<std::string>> column_optional_text(const std::vector<SqlValue>& row, std::size_t index) {
    const SqlValue* value = TRY(column_at(row, index));
    // Only a stored NULL gives none; an index out of range remains an error.
    if (std::holds_alternative<std::nullptr_t>(*value)) return std::optional<std::string>();
    if (const auto* s = std::get_if<std::string>(value)) return std::optional<std::string>(*s);
    return fail(storage_error(fmt::format("column {} is not text", index)));
}

Result<std::int64_t> column_integer(const std::vector<SqlValue>& row, std::size_t index) {
    const SqlValue* value = TRY(column_at(row, index));
    if (const auto* n = std::get_if<std::int64_t>(value)) return *n;
    return fail(storage_error(fmt::format("column {} is not an integer", index)));
}

Result<Database> open_database(const std::filesystem::path& path) {
    // A bare file name has no folder to create. Folders that already exist are no error.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(io_error("Could not create the app data folder.", ec.value()));
    }
    sqlite3* handle = TRY(open_handle(path.native()));
    // Database owns the handle from here on, so a failed migration closes it.
    return migrate_database(Database(handle));
}

// Each call opens a separate, empty database that is gone once closed.
Result<Database> open_memory_database() {
    sqlite3* handle = TRY(open_handle(":memory:"));
    return migrate_database(Database(handle));
}

Result<Database> migrate_database(Database database) {
    if (!database) return fail(storage_error("the database connection is closed"));
    // Set before the first read, so that the version check already waits for locks.
    if (sqlite3_busy_timeout(database.handle(), kBusyTimeoutMs) != SQLITE_OK) return fail(last_error(database.handle()));
    const std::int64_t version = TRY(read_user_version(database));
    // A newer schema is left untouched, since its tables may not match these statements.
    if (version > kSchemaVersion) {
        return fail(ErrorKind::Storage, "The local app database was created by a newer version of the app.");
    }
    // A new file reports version 0 and runs every step; version 1 starts at step 2. When a step
    // fails, the earlier ones stay committed and the next open resumes after them.
    for (int step = static_cast<int>(version) + 1; step <= kSchemaVersion; ++step) {
        TRY(apply_step(database, step));
    }
    return database;
}

}  // namespace tsl
