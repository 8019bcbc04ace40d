// The application database: one SQLite connection, migrated to schema version 3 by numbered steps
// (tables repositories, activity, checkpoints). Open it with open_database (a file) or
// open_memory_database (the fallback); use it through AppState::database, whose mutex every user
// holds for all statements of one logical change. Every SQLite failure becomes storage_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tsl {

inline constexpr int kSchemaVersion = 3;

// The AppError for a database failure: kind Storage, "The local app database failed.", the
// database's text as detail.
AppError storage_error(std::string_view failure_text);

// A value bound to a statement parameter or read from a column.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// One SQLite connection (closed when dropped). Not thread-safe by itself: the owner's mutex guards it.
class Database {
public:
    Database() = default;
    explicit Database(sqlite3* handle) : handle_(handle) {}
    Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    sqlite3* handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    // Runs one or more statements without parameters or results.
    Result<void> execute_batch(std::string_view sql);
    // Runs one statement with parameters ?1..?N; returns the number of changed rows.
    Result<int> execute(std::string_view sql, const std::vector<SqlValue>& params = {});
    // Runs one query; every row as a list of column values.
    Result<std::vector<std::vector<SqlValue>>> query(std::string_view sql, const std::vector<SqlValue>& params = {});

    // Closes the connection now (also done by the destructor).
    void close();

private:
    sqlite3* handle_ = nullptr;
};

// Typed column readers for query rows; a value of another type is a storage_error.
Result<std::string> column_text(const std::vector<SqlValue>& row, std::size_t index);
Result<std::optional<std::string>> column_optional_text(const std::vector<SqlValue>& row, std::size_t index);
Result<std::int64_t> column_integer(const std::vector<SqlValue>& row, std::size_t index);

// Opens (creating folders and file as needed) and migrates the database at `path`.
Result<Database> open_database(const std::filesystem::path& path);
// A new, migrated in-memory database.
Result<Database> open_memory_database();
// Brings the schema to kSchemaVersion, one transaction per step. Refuses a newer file untouched.
Result<Database> migrate_database(Database database);

}  // namespace tsl
