/*
 * Follows a folder from being opened to being forgotten, using real Git repositories and the
 * registry's own database. Opening asks git about the folder, writes or renews a row and answers
 * with an entry; listing reads the rows back, and resolving turns an id into the paths other code
 * works with. The state also keeps resolved records in memory, so the tests check the rows and
 * that cache separately. Some rows are planted or changed by direct SQL, to reach values that
 * opening a folder would not produce on demand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/app_state.hpp"
#include "repository/registry.hpp"
#include "repository/registry_commands.hpp"
#include "core/storage.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::ordered_json;

namespace {

// The state is built in place on the heap, so handing it to a test moves just the pointer.
std::unique_ptr<AppState> memory_state() { return std::make_unique<AppState>(open_memory_database().value()); }

// Opens a folder that must open. A failure is recorded with its reason and a null JSON value comes
// back, because a function that returns a value cannot use ASSERT.
ordered_json opened(AppState& state, const fs::path& folder) {
    auto entry = open_repository(state, folder.string());
    EXPECT_TRUE(entry.has_value()) << (entry ? "" : format_app_error(entry.error()));
    return entry.value_or(ordered_json());
}

// Reads the first column of the first row, so the query has to return at least one row, as
// count(*) does. The database stays locked until the function returns.
std::int64_t count_rows(AppState& state, const std::string& sql, const std::vector<SqlValue>& params = {}) {
    auto db = state.database.lock();
    auto rows = db->query(sql, params);
    EXPECT_TRUE(rows.has_value());
    return column_integer(rows->at(0), 0).value();
}

// A failed ASSERT leaves this helper but not the test that called it; the test goes on with the
// failure recorded.
void run_sql(AppState& state, const std::string& sql, const std::vector<SqlValue>& params = {}) {
    auto db = state.database.lock();
    ASSERT_TRUE(db->execute(sql, params).has_value());
}

}  // namespace

TEST(Registry, OpeningASubfolderRegistersTheTopLevelFolder) {
    TempDir dir;
    TestRepo repo(dir / "project");
    repo.commit_file("src/deep/file.txt", "x\n", "first");
    auto state = memory_state();

    const ordered_json entry = opened(*state, repo.dir() / "src" / "deep");
    const std::string root = repo.dir().string();
    const std::string id = entry["id"];
    EXPECT_EQ(id.size(), 32u);
    // Comparing dumped text checks the key order as well as the values. The id and the time differ
    // on each run, so they are taken from the entry itself and checked on their own.
    EXPECT_EQ(entry.dump(), ordered_json({{"id", id},
                                          {"path", root},
                                          {"name", "project"},
                                          {"lastOpenedAt", entry["lastOpenedAt"]},
                                          {"exists", true},
                                          {"trusted", false},
                                          {"info",
                                           {{"root", root},
                                            {"name", "project"},
                                            {"isBare", false},
                                            {"isLinkedWorktree", false},
                                            {"objectFormat", "sha1"}}}})
                            .dump());
    // The exact time cannot be known beforehand, so a lower bound has to do.
    EXPECT_GT(entry["lastOpenedAt"].get<std::int64_t>(), 1700000000);

    // The subfolder and the top folder lead to the same root, so the second opening finds the
    // existing row, and the list below still has one entry.
    EXPECT_EQ(opened(*state, repo.dir())["id"], id);
    auto listed = list_repositories(*state);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    // The info block needs git to be asked, and belongs to the answer of an opening, not to the
    // list.
    EXPECT_FALSE((*listed)[0].contains("info"));
    EXPECT_EQ((*listed)[0]["path"], root);

    auto resolved = resolve_repository(*state, id);
    ASSERT_TRUE(resolved.has_value());
    // In an ordinary working tree the Git directory and the common directory are the same, hence
    // .git twice.
    EXPECT_EQ(*resolved, (Repository{repo.dir(), repo.dir() / ".git", repo.dir() / ".git", "sha1", false, false}));
}

TEST(Registry, BareSha256AndLinkedWorktreesAreTheirOwnRepositories) {
    TempDir dir;
    TestRepo bare(dir / "bare.git", {"--bare"});
    TestRepo sha256(dir / "modern", {"--object-format=sha256"});
    TestRepo main_tree(dir / "main");
    main_tree.commit_file("a.txt", "a\n", "first");
    // Adds a second working tree that shares the objects and refs of the main one.
    main_tree.git({"worktree", "add", "--quiet", "-b", "side", (dir / "side").string()});
    auto state = memory_state();

    const ordered_json bare_entry = opened(*state, bare.dir());
    // A bare repository has no working tree, so its root is the Git directory itself.
    EXPECT_EQ(bare_entry["info"]["root"], bare.dir().string());
    EXPECT_EQ(bare_entry["info"]["isBare"], true);
    EXPECT_EQ(bare_entry["info"]["isLinkedWorktree"], false);
    EXPECT_EQ(bare_entry["name"], "bare.git");

    EXPECT_EQ(opened(*state, sha256.dir())["info"]["objectFormat"], "sha256");

    const ordered_json main_entry = opened(*state, main_tree.dir());
    const ordered_json side_entry = opened(*state, dir / "side");
    // Although they share one object store, each working tree has its own path and so its own id.
    EXPECT_NE(main_entry["id"], side_entry["id"]);
    EXPECT_EQ(side_entry["path"], (dir / "side").string());
    EXPECT_EQ(side_entry["info"]["isLinkedWorktree"], true);
    EXPECT_EQ(main_entry["info"]["isLinkedWorktree"], false);

    auto side = resolve_repository(*state, side_entry["id"].get<std::string>());
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->root, dir / "side");
    // A linked worktree keeps its HEAD and index in a folder of its own below the main .git, while
    // refs and objects come from the common directory. Code that mixes up the two paths works in
    // the main tree and fails here.
    EXPECT_EQ(side->git_dir, main_tree.dir() / ".git" / "worktrees" / "side");
    EXPECT_EQ(side->common_dir, main_tree.dir() / ".git");
    EXPECT_EQ(list_repositories(*state)->size(), 4u);
}

TEST(Registry, FoldersThatCannotBeOpenedWriteNothing) {
    TempDir dir;
    TestRepo repo(dir / "repo");
    TestRepo foreign(dir / "foreign");
    // Giving files to another user needs root rights on Linux, so without them the test stops
    // here. Git refuses a repository owned by someone else, which is the last case of the table.
    ASSERT_EQ(run_program({"chown", "-R", "12345:12345", foreign.dir().string()}, dir.path()).status, 0);
    fs::create_directories(dir / "plain");
    write_file(dir / "file.txt", "x");
    auto state = memory_state();

    struct Case {
        fs::path folder;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {repo.dir() / ".git", ErrorKind::Unsupported, "This folder is inside a Git directory, not a working tree."},
        {dir / "missing", ErrorKind::RepositoryNotFound, "The folder does not exist or is not a directory."},
        {dir / "file.txt", ErrorKind::RepositoryNotFound, "The folder does not exist or is not a directory."},
        {dir / "plain", ErrorKind::NotARepository, "This folder is not inside a Git repository."},
        {foreign.dir(), ErrorKind::UnsafeRepository,
         "Git refused to open this repository because it is owned by a different user."},
    };
    for (const auto& c : cases) {
        auto entry = open_repository(*state, c.folder.string());
        // The error is read below, and there is none if the folder opened, so this has to end the
        // test.
        ASSERT_FALSE(entry.has_value()) << c.folder;
        EXPECT_EQ(entry.error().kind, c.kind) << c.folder << ": " << format_app_error(entry.error());
        EXPECT_EQ(entry.error().message, c.message) << c.folder;
    }
    auto inside_git_dir = open_repository(*state, (repo.dir() / ".git").string());
    EXPECT_EQ(inside_git_dir.error().recovery, std::vector<std::string>{"Open the repository's working folder instead."});
    EXPECT_EQ(open_repository(*state, (dir / "missing").string()).error().detail, (dir / "missing").string());

    // Neither a row nor a cached record may remain after a refusal; either would give an id to a
    // folder that cannot be used.
    EXPECT_EQ(count_rows(*state, "SELECT count(*) FROM repositories"), 0);
    EXPECT_TRUE(state->repositories.lock()->empty());
}

// A lossy copy of such a path would name no folder, so nothing is registered under it.
TEST(Registry, AFolderWhosePathIsNotUtf8IsRefused) {
    TempDir dir;
    // The byte 0xff never occurs in UTF-8, while Linux allows it in a file name.
    TestRepo repo(dir / "bad\xff");
    repo.commit_file("a.txt", "a\n", "first");
    // The request itself must be valid text to get through as JSON, so it names this link; the bad
    // byte turns up once the path is resolved.
    fs::create_directory_symlink(repo.dir(), dir / "link");
    auto state = memory_state();
    const auto table = registry_commands();

    auto refused = call_command(table, *state, "open_repository", {{"path", (dir / "link").string()}});
    const AppError error = expect_error(refused, "open_repository");
    EXPECT_EQ(error.kind, ErrorKind::Unsupported);
    EXPECT_EQ(error.message, "This folder's path is not valid UTF-8, which Tessellary cannot open.");
    // The refusal must come before anything is stored, so both the list and the cache are still
    // empty.
    EXPECT_EQ(expect_result(call_command(table, *state, "list_repositories", nlohmann::json::object()), "list_repositories"),
              ordered_json::array());
    EXPECT_TRUE(state->repositories.lock()->empty());
}

TEST(Registry, ListIsNewestFirstThenByNameAndReportsMissingFolders) {
    TempDir dir;
    fs::create_directories(dir / "here");
    write_file(dir / "file", "x");
    auto state = memory_state();
    const char* insert = "INSERT INTO repositories (id, path, name, last_opened_at, trusted) VALUES (?1, ?2, ?3, ?4, ?5)";
    // Rows are written directly to choose their times and names. Three share the time 5 to bring
    // out the order by name, and the paths cover a folder, a missing one, a plain file and an
    // empty path.
    run_sql(*state, insert, {std::string("i1"), (dir / "here").string(), std::string("b"), std::int64_t{5}, std::int64_t{0}});
    run_sql(*state, insert, {std::string("i2"), (dir / "gone").string(), std::string("z"), std::int64_t{9}, std::int64_t{1}});
    run_sql(*state, insert, {std::string("i3"), (dir / "file").string(), std::string("a"), std::int64_t{5}, std::int64_t{0}});
    run_sql(*state, insert, {std::string("i4"), std::string(""), std::string("B"), std::int64_t{5}, std::int64_t{0}});

    auto listed = list_repositories(*state);
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> order;
    for (const auto& entry : *listed) order.push_back(entry["id"]);
    // i2 has the latest time, 9. The others tie at 5 and go by name in byte order, where capitals
    // sort before small letters: B, a, b.
    EXPECT_EQ(order, (std::vector<std::string>{"i2", "i4", "i3", "i1"}));
    EXPECT_EQ((*listed)[0].dump(), ordered_json({{"id", "i2"},
                                                 {"path", (dir / "gone").string()},
                                                 {"name", "z"},
                                                 {"lastOpenedAt", 9},
                                                 {"exists", false},
                                                 {"trusted", true}})
                                       .dump());
    // The entries that follow are i4 with an empty path, i3 with a plain file and i1 with a real
    // folder. That folder holds no repository and still counts as existing, so the flag says
    // nothing about Git.
    EXPECT_EQ((*listed)[1]["exists"], false);
    EXPECT_EQ((*listed)[2]["exists"], false);
    EXPECT_EQ((*listed)[3]["exists"], true);
}

TEST(Registry, ForgetDeletesTheRepositoryAndItsRowsOnly) {
    TempDir dir;
    TestRepo repo(dir / "repo");
    auto state = memory_state();
    const std::string id = opened(*state, repo.dir())["id"];
    // Each table gets one row for this repository and one for another owner, so a delete without
    // the right condition would show.
    for (const std::string& owner : {id, std::string("someone-else")}) {
        run_sql(*state,
                "INSERT INTO activity (id, repository_id, kind, summary, started_at, finished_at, outcome, ref_changes)"
                " VALUES (?1, ?2, 'commit', 's', 1, 2, 'succeeded', '[]')",
                {"a-" + owner, owner});
        run_sql(*state,
                "INSERT INTO checkpoints (id, repository_id, created_at, reason, ref_name, target)"
                " VALUES (?1, ?2, 1, 'r', 'refs/heads/main', 'x')",
                {"c-" + owner, owner});
    }

    const auto commands = registry_commands();
    const auto forget = std::find_if(commands.begin(), commands.end(), [](const auto& c) { return c.name == "forget_repository"; });
    ASSERT_NE(forget, commands.end());
    const nlohmann::json no_args = nlohmann::json::object();
    // Arguments are checked while the command is prepared, so a missing key is reported before
    // there is a body to run.
    EXPECT_EQ(forget->prepare(CommandArgs("forget_repository", no_args)).error().text,
              "command forget_repository missing required key repositoryId");

    const nlohmann::json unknown_args{{"repositoryId", "0123456789abcdef0123456789abcdef"}};
    auto unknown = forget->prepare(CommandArgs("forget_repository", unknown_args));
    ASSERT_TRUE(unknown.has_value());
    // Forgetting an id that is not registered is no error; it answers null like a real deletion.
    EXPECT_EQ((*unknown)(*state), CommandResult(ordered_json(nullptr)));
    // Two activity rows, two checkpoints and one repository make five, so nothing was deleted.
    EXPECT_EQ(count_rows(*state, "SELECT count(*) FROM activity") + count_rows(*state, "SELECT count(*) FROM checkpoints") +
                  count_rows(*state, "SELECT count(*) FROM repositories"),
              5);

    const nlohmann::json args{{"repositoryId", id}};
    auto body = forget->prepare(CommandArgs("forget_repository", args));
    ASSERT_TRUE(body.has_value());
    // Preparing has changed nothing so far; the deletion happens when the body is called with the
    // state.
    EXPECT_EQ((*body)(*state), CommandResult(ordered_json(nullptr)));
    EXPECT_EQ(count_rows(*state, "SELECT count(*) FROM repositories"), 0);
    EXPECT_EQ(count_rows(*state, "SELECT count(*) FROM activity WHERE repository_id = ?1", {id}), 0);
    EXPECT_EQ(count_rows(*state, "SELECT count(*) FROM checkpoints WHERE repository_id = ?1", {id}), 0);
    // The one row left in each table is the other owner's.
    EXPECT_EQ(count_rows(*state, "SELECT count(*) FROM activity"), 1);
    EXPECT_EQ(count_rows(*state, "SELECT count(*) FROM checkpoints"), 1);
    // The folder is still there and intact, so a cached record left behind would answer here.
    EXPECT_EQ(resolve_repository(*state, id).error(), make_error(ErrorKind::RepositoryNotFound, "Unknown repository."));

    const ordered_json again = opened(*state, repo.dir());
    // Opening the folder again starts afresh with a new id and without trust; nothing of the
    // forgotten row comes back.
    EXPECT_NE(again["id"], id);
    EXPECT_EQ(again["trusted"], false);
}

TEST(Registry, ResolveUsesTheCacheWhileTheFolderExists) {
    TempDir dir;
    TestRepo repo(dir / "repo");
    const fs::path file = dir / "app.sqlite3";
    // A database file, unlike one in memory, can be opened by a second state below, which then
    // sees the same rows but starts with an empty cache.
    auto state = std::make_unique<AppState>(open_database(file).value());
    const std::string id = opened(*state, repo.dir())["id"];
    EXPECT_EQ(resolve_repository(*state, "never-registered").error(),
              make_error(ErrorKind::RepositoryNotFound, "Unknown repository."));

    // With HEAD gone git no longer sees a repository, so only the cached record can answer.
    fs::remove(repo.dir() / ".git" / "HEAD");
    auto cached = resolve_repository(*state, id);
    ASSERT_TRUE(cached.has_value()) << format_app_error(cached.error());
    EXPECT_EQ(cached->root, repo.dir());

    auto fresh = std::make_unique<AppState>(open_database(file).value());
    // The row is known here but no record is cached, so git has to be asked, and without HEAD it
    // finds no repository.
    auto uncached = resolve_repository(*fresh, id);
    ASSERT_FALSE(uncached.has_value());
    EXPECT_EQ(uncached.error().kind, ErrorKind::NotARepository);

    fs::remove_all(repo.dir());
    // This state still has the record cached. The error shows that the folder is checked before
    // the cache is trusted.
    auto vanished = resolve_repository(*state, id);
    ASSERT_FALSE(vanished.has_value());
    EXPECT_EQ(vanished.error().message, "The folder does not exist or is not a directory.");
    // A vanished folder keeps its row and is reported as missing, not removed from the list.
    EXPECT_EQ(list_repositories(*state)->at(0)["exists"], false);
}

TEST(Registry, ReopeningKeepsIdAndTrustAndMovingMakesANewRow) {
    TempDir dir;
    TestRepo repo(dir / "before");
    auto state = memory_state();
    const std::string id = opened(*state, repo.dir())["id"];
    // Trust is set and the time put back to 0, so the checks below can tell what opening again
    // keeps and what it renews.
    run_sql(*state, "UPDATE repositories SET trusted = 1, last_opened_at = 0 WHERE id = ?1", {id});

    const ordered_json reopened = opened(*state, repo.dir());
    EXPECT_EQ(reopened["id"], id);
    EXPECT_EQ(reopened["trusted"], true);
    EXPECT_GT(reopened["lastOpenedAt"].get<std::int64_t>(), 0);
    // The first opening saw an untrusted row, so a record kept from then would say false; opening
    // again has to bring it up to date.
    EXPECT_TRUE(resolve_repository(*state, id)->trusted);

    // Rows are found by path, so the moved folder counts as new. Trust does not follow it, and the
    // old row stays.
    fs::rename(repo.dir(), dir / "after");
    const ordered_json moved = opened(*state, dir / "after");
    EXPECT_NE(moved["id"], id);
    EXPECT_EQ(moved["trusted"], false);
    EXPECT_EQ(moved["name"], "after");

    auto listed = list_repositories(*state);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& entry : *listed) {
        // Exactly the old id must be reported as missing: for it the right side is false, and for
        // the new one true.
        EXPECT_EQ(entry["exists"], entry["id"] != id) << entry.dump();
    }
}
