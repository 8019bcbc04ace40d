/*
 * Checks what get_commit reports for a commit: its record, its message, the parent it was compared
 * with and the files that changed. The fixture's helpers build on one another: get opens the
 * repository and sends the command, while ok and refused unwrap its answer and record a test
 * failure when the outcome is the other kind. Tests create commits first and then query them by
 * id, so the expected ids come from git itself. The last two tests work without the fixture, one
 * for SHA-256 repositories and one for the file list function called directly.
 */
#include "repository/commits/details.hpp"

#include <gtest/gtest.h>

#include "repository/history_commands.hpp"
#include "repository/registry.hpp"
#include "core/storage.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

namespace tsl {
namespace {

using testing::TempDir;
using testing::TestRepo;
using Json = nlohmann::ordered_json;

// Members are built in the order declared and destroyed in reverse, so tmp must stay above repo,
// which lives inside it.
class CommitDetails : public ::testing::Test {
protected:
    TempDir tmp;
    TestRepo repo{tmp / "r"};
    AppState state{open_memory_database().value()};
    std::vector<CommandSpec> table = history_commands();

    // Opens the folder again on each call, so one test may open the same repository several times
    // on one state and must get a usable id each time.
    std::string id() { return open_repository(state, repo.dir().string()).value()["id"]; }

    testing::CommandAnswer get(const std::string& object_id, std::optional<std::string> parent = {}) {
        Json args = {{"repositoryId", id()}, {"objectId", object_id}};
        // parentId is sent even when no parent is chosen, as null, which must mean the default
        // comparison.
        args["parentId"] = parent ? Json(*parent) : Json(nullptr);
        return testing::call_command(table, state, "get_commit", args);
    }
    Json ok(const std::string& object_id, std::optional<std::string> parent = {}) {
        auto a = get(object_id, std::move(parent));
        // ASSERT macros need a function returning void, so the failure is recorded by hand and a
        // null JSON value goes back to the caller. An answer with neither result nor error is
        // taken to hold a rejection.
        if (!a.result) {
            ADD_FAILURE() << (a.error ? format_app_error(*a.error) : *a.rejection);
            return Json();
        }
        return *a.result;
    }
    AppError refused(const std::string& object_id, std::optional<std::string> parent = {}) {
        auto a = get(object_id, std::move(parent));
        // A rejection also counts as a failure here, since only a command that ran and refused
        // sets error.
        if (!a.error) {
            ADD_FAILURE() << "expected an error for " << object_id;
            return make_error(ErrorKind::Internal, "");
        }
        return *a.error;
    }
};

TEST_F(CommitDetails, RootCommitRecordAndMessage) {
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    // Verbatim cleanup stops git from trimming the message, so the leading blanks and the trailing
    // line feeds reach the commit object. The reader must keep the former and drop the latter.
    repo.git({"commit", "--quiet", "--cleanup=verbatim", "-m", "  subject kept\n\nbody\n\n"});
    const std::string root = repo.head();
    Json d = ok(root);
    EXPECT_EQ(d["id"], root);
    EXPECT_EQ(d["parents"], Json::array());
    EXPECT_EQ(d["tree"], repo.rev("HEAD^{tree}"));
    EXPECT_EQ(d["author"].dump(), R"({"name":"Test Author","email":"author@example.com","time":1704067200})");
    // Author and committer have different names in the fixture, so mixing up the two would show.
    EXPECT_EQ(d["committer"]["name"], "Test Committer");
    EXPECT_EQ(d["message"], "  subject kept\n\nbody");
    // A root commit has no parent to compare with, so its files all count as added, with old mode
    // 000000.
    EXPECT_TRUE(d["comparedParent"].is_null());
    EXPECT_EQ(d["filesTruncated"], false);
    ASSERT_EQ(d["files"].size(), 1u);
    EXPECT_EQ(d["files"][0].dump(),
              R"({"path":{"display":"a.txt"},"status":"added","oldMode":"000000","newMode":"100644","additions":1,"deletions":0,"isBinary":false})");

    // Abbreviated ids resolve; short or non-hexadecimal ones never reach git.
    EXPECT_EQ(ok(root.substr(0, 7))["id"], root);
    // Three characters are too few, g is not a hexadecimal digit, and 65 characters is one more
    // than a full SHA-256 id.
    for (std::string bad : {root.substr(0, 3), std::string("abcdefg"), std::string(65, 'a')}) {
        AppError e = refused(bad);
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << bad;
        EXPECT_EQ(e.message, "Invalid object id.") << bad;
    }
    // This parent id is well formed, so it passes the format check and is refused for not being
    // among the commit's parents.
    EXPECT_EQ(refused(root, std::string(40, 'a')).message, "That commit is not a parent of this commit.");

    // Nothing was staged, so this commit has the same tree as its parent: the file list is empty,
    // yet the compared parent is still reported.
    const std::string empty = repo.commit("empty");
    Json e = ok(empty);
    EXPECT_EQ(e["files"], Json::array());
    EXPECT_EQ(e["comparedParent"], root);
}

TEST_F(CommitDetails, MergeParentsChosenAndRefused) {
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("side");
    const std::string first = repo.commit_file("main.txt", "m\n", "main");
    repo.switch_to("side");
    const std::string second = repo.commit_file("side.txt", "s\n", "side");
    repo.switch_to("main");
    // Both branches gained a commit after the split, so this makes a real merge commit and not a
    // fast-forward.
    ASSERT_EQ(repo.merge("side").status, 0);
    const std::string merge = repo.head();

    Json by_default = ok(merge);
    EXPECT_EQ(by_default["parents"], Json::array({first, second}));
    // With no parent chosen the first one is used. Seen from main only side.txt is new; seen from
    // side only main.txt is.
    EXPECT_EQ(by_default["comparedParent"], first);
    ASSERT_EQ(by_default["files"].size(), 1u);
    EXPECT_EQ(by_default["files"][0]["path"]["display"], "side.txt");

    Json vs_second = ok(merge, second);
    EXPECT_EQ(vs_second["comparedParent"], second);
    EXPECT_EQ(vs_second["files"][0]["path"]["display"], "main.txt");

    std::string upper = first;
    // The cast to unsigned char matters because toupper is undefined for negative char values. The
    // same id in upper case is refused, so parents are matched as exact text.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(refused(merge, upper).message, "That commit is not a parent of this commit.");
    // HEAD~1~1 is the base commit, an ancestor of the merge but not a direct parent.
    EXPECT_EQ(refused(merge, repo.rev("HEAD~1~1")).message, "That commit is not a parent of this commit.");
}

TEST_F(CommitDetails, RenamesBinaryModesAndOddPaths) {
    std::string body;
    // Twenty lines make 150 bytes. Adding "more\n" later gives 155, so about 96 percent is shared
    // and git still pairs the two names as a rename.
    for (int i = 0; i < 20; ++i) body += "line " + std::to_string(i) + "\n";
    repo.commit_file("old name.txt", body, "body");
    // The explicit length keeps the NUL byte, which would otherwise end the literal, and the NUL
    // is what makes git treat the file as binary.
    repo.commit_file("bin.dat", std::string("\0\1", 2), "binary");
    repo.commit_file("m.txt", "x\n", "m");
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.write("new name.txt", body + "more\n");
    repo.write("bin.dat", std::string("\0\2", 2));
    repo.write("m.txt", "y\nz\n");
    // The byte e9 alone is not valid UTF-8, so this name cannot be carried in JSON as it is.
    repo.write("caf\xe9.txt", "bytes\n");
    repo.git({"add", "-A"});
    const std::string id = repo.commit("mixed");

    Json d = ok(id);
    std::map<std::string, Json> by_path;
    for (const auto& f : d["files"]) by_path[f["path"]["display"]] = f;
    // Four and not five: the rename is one entry, not a deletion plus an addition.
    ASSERT_EQ(by_path.size(), 4u) << d.dump();

    const Json& renamed = by_path.at("new name.txt");
    EXPECT_EQ(renamed["status"], "renamed");
    EXPECT_EQ(renamed["oldPath"]["display"], "old name.txt");
    EXPECT_GE(renamed["similarity"].get<int>(), 80);
    EXPECT_EQ(renamed["additions"], 1);
    EXPECT_EQ(renamed["deletions"], 0);

    const Json& binary = by_path.at("bin.dat");
    EXPECT_EQ(binary["isBinary"], true);
    // Git counts no lines for binary files, so both counts are null and not zero.
    EXPECT_TRUE(binary["additions"].is_null());
    EXPECT_TRUE(binary["deletions"].is_null());

    const Json& modified = by_path.at("m.txt");
    EXPECT_EQ(modified.dump(),
              R"({"path":{"display":"m.txt"},"status":"modified","oldMode":"100644","newMode":"100644","additions":2,"deletions":1,"isBinary":false})");

    const Json& odd = by_path.at("caf\xef\xbf\xbd.txt");
    // The display form has the replacement character where e9 was; rawHex keeps the eight original
    // bytes, so the file can still be named exactly.
    EXPECT_EQ(odd["path"]["rawHex"], "636166e92e747874");
    EXPECT_EQ(odd["additions"], 1);
}

// fast-import creates both commits from one stream, without writing thousands of working files.
// The number after each "data" is a byte count and must match the text that follows, as 2 does for
// "x\n".
TEST_F(CommitDetails, FileListCappedAtFiveThousand) {
    std::string stream = "commit refs/heads/main\nmark :1\nauthor A <a@example.com> 1704067200 +0000\n"
                         "committer A <a@example.com> 1704067200 +0000\ndata 4\nfive\n";
    for (int i = 0; i < 5000; ++i) stream += "M 100644 inline f" + std::to_string(i) + "\ndata 2\nx\n";
    stream += "\ncommit refs/heads/main\nmark :2\nauthor A <a@example.com> 1704067201 +0000\n"
              "committer A <a@example.com> 1704067201 +0000\ndata 3\nsix\nfrom :1\n";
    // The second commit builds on the first, so only the 5001 new g files differ from its parent.
    for (int i = 0; i < 5001; ++i) stream += "M 100644 inline g" + std::to_string(i) + "\ndata 2\ny\n";
    stream += "\ndone\n";
    repo.fast_import(stream);

    Json exact = ok(repo.rev("main~1"));
    EXPECT_EQ(exact["files"].size(), 5000u);
    // Exactly 5000 files is still complete; the flag is set from 5001 on, when the list stops at
    // 5000.
    EXPECT_EQ(exact["filesTruncated"], false);
    Json over = ok(repo.rev("main"));
    EXPECT_EQ(over["files"].size(), 5000u);
    EXPECT_EQ(over["filesTruncated"], true);
}

TEST(CommitDetailsSha256, FullIdsOfTheLongFormat) {
    TempDir tmp;
    TestRepo repo(tmp / "r", {"--object-format=sha256"});
    repo.commit_file("a", "1\n", "one");
    const std::string id = repo.commit_file("a", "2\n", "two");
    ASSERT_EQ(id.size(), 64u);
    AppState state(open_memory_database().value());
    const std::string rid = open_repository(state, repo.dir().string()).value()["id"];
    // parentId is left out altogether, which works like null: the commit is compared with its
    // first parent. Ten characters are enough to find the 64-character id.
    auto a = testing::call_command(history_commands(), state, "get_commit",
                                   {{"repositoryId", rid}, {"objectId", id.substr(0, 10)}});
    ASSERT_TRUE(a.result) << (a.error ? format_app_error(*a.error) : *a.rejection);
    EXPECT_EQ((*a.result)["id"], id);
    EXPECT_EQ((*a.result)["comparedParent"].get<std::string>().size(), 64u);
    EXPECT_EQ((*a.result)["files"][0]["status"], "modified");
}

TEST(CommitFileList, RefusesIdsThatAreNotFull) {
    TempDir tmp;
    // Unlike get_commit, this function takes no abbreviated ids. The folder holds no repository,
    // so the message also shows that the id is judged first.
    auto r = list_commit_files(tmp.path(), "abc1234", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid object id.");
}

}  // namespace
}  // namespace tsl
