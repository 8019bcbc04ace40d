#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/storage.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;

namespace {

// A connection opened by SQLite directly, for building and inspecting files behind the wrapper.
sqlite3* raw_open(const fs::path& path) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    return handle;
}

void raw_exec(const fs::path& path, const std::string& sql) {
    sqlite3* handle = raw_open(path);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(handle);
}

std::int64_t version_of(Database& db) {
    auto rows = db.query("PRAGMA user_version");
    EXPECT_TRUE(rows.has_value());
    return std::get<std::int64_t>(rows->at(0).at(0));
}

std::vector<std::string> schema_names(Database& db) {
    auto rows = db.query("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> names;
    for (const auto& row : *rows) names.push_back(std::get<std::string>(row.at(0)));
    return names;
}

// Migrates a file through the wrapper while counting the transactions SQLite commits.
struct CountedMigration {
    Result<Database> result;
    int commits = 0;
};

int count_commit(void* counter) {
    ++*static_cast<int*>(counter);
    return 0;
}

CountedMigration migrate_counting(const fs::path& path) {
    CountedMigration out{fail(ErrorKind::Internal, "not run"), 0};
    sqlite3* handle = raw_open(path);
    sqlite3_commit_hook(handle, count_commit, &out.commits);
    out.result = migrate_database(Database(handle));
    return out;
}

const std::string kStepOne =
    "CREATE TABLE repositories (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
    " last_opened_at INTEGER NOT NULL);";

const std::vector<std::string> kAllNames{"activity", "activity_by_repository", "checkpoints",
                                         "checkpoints_by_repository", "repositories"};

}  // namespace

TEST(Database, FreshFileRunsThreeCommittedStepsToVersionThree) {
    TempDir dir;
    auto migrated = migrate_counting(dir / "app.sqlite3");
    ASSERT_TRUE(migrated.result.has_value()) << format_app_error(migrated.result.error());
    EXPECT_EQ(migrated.commits, 3);
    Database& db = *migrated.result;
    EXPECT_EQ(version_of(db), 3);
    EXPECT_EQ(schema_names(db), kAllNames);

    auto columns = db.query("SELECT name FROM pragma_table_info('repositories') ORDER BY cid");
    ASSERT_TRUE(columns.has_value());
    std::vector<std::string> names;
    for (const auto& row : *columns) names.push_back(std::get<std::string>(row[0]));
    EXPECT_EQ(names, (std::vector<std::string>{"id", "path", "name", "last_opened_at", "trusted"}));
}

TEST(Database, VersionOneRunsOnlyTheLaterStepsAndOldRowsReadUntrusted) {
    TempDir dir;
    const fs::path file = dir / "app.sqlite3";
    raw_exec(file, kStepOne + "INSERT INTO repositories VALUES ('a', '/r', 'r', 5); PRAGMA user_version = 1;");

    auto migrated = migrate_counting(file);
    ASSERT_TRUE(migrated.result.has_value()) << format_app_error(migrated.result.error());
    EXPECT_EQ(migrated.commits, 2);
    Database& db = *migrated.result;
    EXPECT_EQ(version_of(db), 3);
    EXPECT_EQ(schema_names(db), kAllNames);
    auto rows = db.query("SELECT id, trusted FROM repositories");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(column_text(rows->at(0), 0), "a");
    EXPECT_EQ(column_integer(rows->at(0), 1), 0);
}

TEST(Database, CurrentFileRunsNothingAndIsNotWritten) {
    TempDir dir;
    const fs::path file = dir / "app.sqlite3";
    ASSERT_TRUE(open_database(file).has_value());
    const std::string before = read_file(file);
    struct stat st_before {};
    ASSERT_EQ(stat(file.c_str(), &st_before), 0);

    auto migrated = migrate_counting(file);
    ASSERT_TRUE(migrated.result.has_value());
    EXPECT_EQ(migrated.commits, 0);
    migrated.result->close();

    struct stat st_after {};
    ASSERT_EQ(stat(file.c_str(), &st_after), 0);
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
}

TEST(Database, NewerFileIsRefusedAndLeftByteForByte) {
    TempDir dir;
    const fs::path file = dir / "app.sqlite3";
    raw_exec(file, "CREATE TABLE future (x); PRAGMA user_version = 4;");
    const std::string before = read_file(file);

    auto opened = open_database(file);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), make_error(ErrorKind::Storage, "The local app database was created by a newer version of the app."));
    EXPECT_EQ(read_file(file), before);
    EXPECT_FALSE(fs::exists(dir / "app.sqlite3-journal"));
}

TEST(Database, FailingStepIsRolledBackAndEarlierStepsStay) {
    TempDir dir;
    const fs::path file = dir / "app.sqlite3";
    raw_exec(file, kStepOne + "ALTER TABLE repositories ADD COLUMN trusted INTEGER NOT NULL DEFAULT 0;"
                              "CREATE TABLE activity (x); PRAGMA user_version = 2;");

    auto opened = open_database(file);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, ErrorKind::Storage);
    EXPECT_EQ(opened.error().message, "The local app database failed.");
    EXPECT_EQ(opened.error().detail, "table activity already exists");

    sqlite3* handle = raw_open(file);
    Database db(handle);
    EXPECT_EQ(version_of(db), 2);
    EXPECT_EQ(schema_names(db), (std::vector<std::string>{"activity", "repositories"}));
}

TEST(Database, OpenCreatesMissingFoldersOrReportsWhyItCouldNot) {
    TempDir dir;
    const fs::path file = dir / "a" / "b" / "app.sqlite3";
    auto opened = open_database(file);
    ASSERT_TRUE(opened.has_value()) << format_app_error(opened.error());
    EXPECT_TRUE(fs::is_regular_file(file));

    write_file(dir / "plain", "not a folder");
    auto blocked = open_database(dir / "plain" / "sub" / "app.sqlite3");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
    EXPECT_EQ(blocked.error().message, "Could not create the app data folder.");
    EXPECT_TRUE(blocked.error().detail.has_value());
    EXPECT_FALSE(fs::exists(dir / "plain" / "sub"));
}

TEST(Database, MemoryDatabaseIsCurrentAndEmpty) {
    auto opened = open_memory_database();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(version_of(*opened), 3);
    EXPECT_EQ(schema_names(*opened), kAllNames);
    for (const char* table : {"repositories", "activity", "checkpoints"}) {
        auto rows = opened->query(std::string("SELECT count(*) FROM ") + table);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(column_integer(rows->at(0), 0), 0) << table;
    }
}

TEST(Database, StatementsBindValuesAndReportMisuse) {
    auto db = open_memory_database();
    ASSERT_TRUE(db.has_value());
    const std::string hostile = "x'); DROP TABLE repositories; --";
    EXPECT_EQ(db->execute("INSERT INTO repositories (id, path, name, last_opened_at) VALUES (?1, ?2, ?3, ?4)",
                          {std::string("id1"), hostile, std::string("n"), std::int64_t{7}}),
              1);
    auto rows = db->query("SELECT path, last_opened_at, NULL FROM repositories WHERE id = ?1", {std::string("id1")});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(column_text(rows->at(0), 0), hostile);
    EXPECT_EQ(column_integer(rows->at(0), 1), 7);
    EXPECT_EQ(column_optional_text(rows->at(0), 2).value(), std::nullopt);

    auto expect_storage = [](const auto& result) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ErrorKind::Storage);
        EXPECT_TRUE(result.error().detail.has_value());
    };
    expect_storage(column_integer(rows->at(0), 0));
    expect_storage(column_text(rows->at(0), 1));
    expect_storage(column_text(rows->at(0), 3));
    expect_storage(db->query("SELECT * FROM repositories WHERE id = ?1"));
    expect_storage(db->execute("DELETE FROM repositories; DELETE FROM activity"));
    expect_storage(db->execute(std::string_view("SELECT 1\0", 9)));
    expect_storage(db->query("SELECT nothing FROM nowhere"));
    expect_storage(db->query("SELECT 1.5"));
}
