/*
 * Tests opening the app database, choosing the GitHub client id and setting up the app, with real
 * files in a TempDir where files are needed. The database tests bring a folder into one state,
 * call open_app_database(), then look at the notice, the connection and the files left on disk.
 * The Setup tests steer the code through environment variables, which belong to the whole process:
 * they must be set before the call, and tests running at the same time in one process must not
 * change them.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/setup.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
namespace fs = std::filesystem;

namespace {

// A fixed seed gives the same bytes on each run, as the standard defines the mt19937 sequence.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

std::int64_t user_version_of(Database& db) {
    auto rows = db.query("PRAGMA user_version");
    EXPECT_TRUE(rows.has_value());
    return std::get<std::int64_t>((*rows)[0][0]);
}

// A database file at the given user_version, written with SQLite directly.
void write_database(const fs::path& file, int version, const char* extra_sql = "") {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // `extra_sql` is pasted in as it is, so it must end with a semicolon.
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS marker(x); ") + extra_sql + "PRAGMA user_version=" + std::to_string(version) + ";";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AppDatabase, AFirstStartCreatesTheFoldersAndACurrentDatabaseWithoutNotice) {
    TempDir tmp;
    auto opened = open_app_database(tmp / "a" / "b" / "app.sqlite3");
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->notice);
    EXPECT_TRUE(fs::exists(tmp / "a" / "b" / "app.sqlite3"));
    // 3 is the current schema version. The tests below build on it, with 4 as newer and 2 as
    // older, so a new migration changes all of them.
    EXPECT_EQ(user_version_of(opened->database), 3);
}

TEST(AppDatabase, ANewerDatabaseIsLeftByteForByteAndTheRunIsInMemory) {
    TempDir tmp;
    fs::path file = tmp / "app.sqlite3";
    write_database(file, 4);
    std::string before = read_file(file);
    auto opened = open_app_database(file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->notice, std::optional<std::string>(kNewerDatabaseNotice));
    EXPECT_EQ(read_file(file), before);
    // A single entry also shows that no -wal, -shm or journal file and no moved copy was left
    // behind.
    EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"app.sqlite3"});
    // The connection is a fresh in-memory one.
    EXPECT_EQ(user_version_of(opened->database), 3);
    EXPECT_FALSE(opened->database.query("SELECT * FROM marker").has_value());
}

TEST(AppDatabase, ADamagedDatabaseMovesAsideWithItsSideFilesUnchanged) {
    TempDir tmp;
    fs::path file = tmp / "app.sqlite3";
    // Random bytes lack SQLite's file header, and three seeds show whether each file kept its own
    // content when renamed.
    const std::string main = random_bytes(8192, 1), wal = random_bytes(4000, 2), shm = random_bytes(32768, 3);
    write_file(file, main);
    write_file(tmp / "app.sqlite3-wal", wal);
    write_file(tmp / "app.sqlite3-shm", shm);

    auto opened = open_app_database(file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->notice, std::optional<std::string>(kDamagedDatabaseNotice));
    EXPECT_EQ(user_version_of(opened->database), 3);
    opened->database.close();

    std::string stamp;
    for (auto& name : entries(tmp.path())) {
        std::string n = name.string();
        // "app.sqlite3.damaged-" has 20 characters, so the search starts after it: a further
        // hyphen marks the "-wal" and "-shm" files, and only the main file's name is taken. The
        // stamp itself must therefore hold no hyphen.
        if (n.starts_with("app.sqlite3.damaged-") && n.find('-', 20) == std::string::npos) stamp = n;
    }
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(read_file(tmp / stamp), main);
    EXPECT_EQ(read_file(tmp / (stamp + "-wal")), wal);
    EXPECT_EQ(read_file(tmp / (stamp + "-shm")), shm);
    EXPECT_TRUE(fs::exists(file));
}

TEST(AppDatabase, AFailedMigrationMovesNothingAndRunsInMemoryWithTheFailureInTheNotice) {
    TempDir tmp;
    fs::path file = tmp / "app.sqlite3";
    // The activity table is already there at version 2, so the upgrade to version 3 fails when it
    // creates the table. A failed migration is not damage: the file stays in place.
    write_database(file, 2, "CREATE TABLE repositories(id, path, name, last_opened_at, trusted); CREATE TABLE activity(x); ");
    auto opened = open_app_database(file);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->notice);
    EXPECT_EQ(*opened->notice,
              "Tessellary cannot save its settings (table activity already exists). This session works, but "
              "nothing is remembered after you quit.");
    EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"app.sqlite3"});
}

TEST(AppDatabase, AHealthyDatabaseInWalModeKeepsItsData) {
    TempDir tmp;
    fs::path file = tmp / "app.sqlite3";
    {
        // The inner scope ends this connection before the file is opened again.
        auto first = open_app_database(file);
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(first->database.execute_batch("PRAGMA journal_mode=WAL; INSERT INTO repositories VALUES('id1','/r','r',1,0);").has_value());
    }
    auto again = open_app_database(file);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->notice);
    auto rows = again->database.query("SELECT id FROM repositories");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 1u);
}

TEST(GitHubClientId, FollowsTheEnvironmentVariable) {
    // A null `env` stands for an unset variable and selects the built-in id.
    struct Case {
        const char* env;
        const char* builtin;
        std::optional<std::string> expected;
    };
    // Blanks alone give no id even with a built-in one, while "  abc  " keeps its spaces. Bytes
    // that are not valid UTF-8 count like an unset variable.
    const Case cases[] = {
        {nullptr, "Iv1.0123456789abcdef", "Iv1.0123456789abcdef"},
        {nullptr, "", std::nullopt},
        {"  abc  ", "Iv1.0123456789abcdef", "  abc  "},
        {"   ", "Iv1.0123456789abcdef", std::nullopt},
        {"", "Iv1.0123456789abcdef", std::nullopt},
        {"\t\n", "Iv1.0123456789abcdef", std::nullopt},
        {"\xff\xfe", "Iv1.0123456789abcdef", "Iv1.0123456789abcdef"},
    };
    for (const auto& c : cases) EXPECT_EQ(github_client_id(c.env, c.builtin), c.expected) << (c.env ? c.env : "(unset)");
}

TEST(Setup, UsesTheXdgDataFolderAndQueuesTheDamagedNoticeOnce) {
    TempDir tmp;
    setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    fs::path folder = tmp / "dev.tessellary.app";
    write_file(folder / "app.sqlite3", random_bytes(4096, 7));
    auto context = setup_app({});
    ASSERT_TRUE(context.has_value());
    // Comparing the whole list also proves that the notice is there only once.
    EXPECT_EQ(*context->notices->list.lock(), std::vector<std::string>{kDamagedDatabaseNotice});
    EXPECT_EQ(application_log_folder(), folder / "logs");
    EXPECT_EQ(context->state->github.web_base, "https://github.com");
    EXPECT_EQ(context->state->github.web_prefix, "https://github.com/");
    EXPECT_TRUE(context->state->github.token_store);
    unsetenv("XDG_DATA_HOME");
}

TEST(Setup, IgnoresARelativeXdgDataHome) {
    const char* home = std::getenv("HOME");
    // Copied, since setenv() may invalidate the pointer getenv() returned.
    std::string saved = home ? home : "";
    setenv("XDG_DATA_HOME", "relative/place", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(application_data_folder(), fs::path("/home/someone/.local/share/dev.tessellary.app"));
    unsetenv("XDG_DATA_HOME");
    if (home) setenv("HOME", saved.c_str(), 1);
}

TEST(Setup, SweepsStaleSandboxesOnAThreadOfItsOwn) {
    TempDir tmp;
    fs::path sandbox = tmp / "tmp" / "tessellary-preview-abc123";
    write_file(sandbox / "objects" / "info" / "alternates", "/somewhere\n");
    struct timespec old[2] = {{1'000'000, 0}, {1'000'000, 0}};
    // Done after the file is written, because adding an entry renews the folder's modification
    // time. 1,000,000 seconds is less than 12 days after the start of 1970, old enough to count as
    // stale.
    ASSERT_EQ(utimensat(AT_FDCWD, sandbox.c_str(), old, 0), 0);
    setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    auto context = setup_app({});
    ASSERT_TRUE(context.has_value());
    EXPECT_TRUE(context->notices->list.lock()->empty());
    // The sweep may still be running when setup_app() returns, so the test polls for up to 200 ×
    // 10 ms = 2 seconds and goes on as soon as the folder is gone.
    for (int i = 0; i < 200 && fs::exists(sandbox); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(sandbox));
    unsetenv("TMPDIR");
    unsetenv("XDG_DATA_HOME");
}
