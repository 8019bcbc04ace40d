/*
 * Tests the commit search through its command, search_commits, as a caller would reach it. The
 * fixture opens a real repository to get an id, sends that id with a text, and compares the JSON
 * that comes back. Together the tests fix the order of results: a commit whose id matches comes
 * first, then matches in messages, then matches by author, with no commit listed twice and at most
 * 500 in all.
 */
#include "repository/search.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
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

// GoogleTest builds a new fixture for each test, so folder, database and cache start empty. tmp is
// declared first and is therefore destroyed last, after the state that refers to folders inside
// it.
class Search : public ::testing::Test {
protected:
    TempDir tmp;
    AppState state{open_memory_database().value()};
    std::vector<CommandSpec> table = history_commands();

    std::string open(const TestRepo& repo) { return open_repository(state, repo.dir().string()).value()["id"]; }
    // Returns the raw answer, which holds a result, an error or a rejection, for tests that expect
    // a failure.
    testing::CommandAnswer search(const std::string& id, const std::string& text) {
        return testing::call_command(table, state, "search_commits", {{"repositoryId", id}, {"text", text}});
    }
    // For searches that should succeed. A failure is recorded and an empty result of the usual
    // shape returned, so callers can still index it.
    Json ok(const std::string& id, const std::string& text) {
        auto a = search(id, text);
        if (!a.result) {
            ADD_FAILURE() << text << ": " << (a.error ? format_app_error(*a.error) : *a.rejection);
            return Json{{"commits", Json::array()}, {"truncated", false}};
        }
        return *a.result;
    }
    static std::vector<std::string> subjects(const Json& result) {
        std::vector<std::string> out;
        for (const auto& c : result["commits"]) out.push_back(c["subject"]);
        return out;
    }
};

// Limits apply to the text at both ends: 256 characters pass, 257 fail, and blank text or text
// with a NUL is refused.
TEST_F(Search, TextLimits) {
    TestRepo repo(tmp / "r");
    repo.commit_file("f", "1\n", "hello");
    const std::string id = open(repo);
    // The explicit length 3 keeps the NUL inside the last string; without it the text would end at
    // "a".
    for (std::string bad : {std::string("   "), std::string(""), std::string(257, 'x'), std::string("a\0b", 3)}) {
        auto a = search(id, bad);
        ASSERT_TRUE(a.error) << bad;
        EXPECT_EQ(a.error->kind, ErrorKind::InvalidInput);
        EXPECT_EQ(a.error->message, "Enter between 1 and 256 characters to search.");
    }
    EXPECT_TRUE(ok(id, std::string(256, 'x'))["commits"].empty());
    std::string multibyte;
    for (int i = 0; i < 100; ++i) multibyte += "\xc3\xa9";
    EXPECT_TRUE(search(id, multibyte).result);
    // Surrounding blanks are trimmed and case is ignored.
    EXPECT_EQ(subjects(ok(id, "  HELLO  ")), std::vector<std::string>{"hello"});

    auto unknown = search(std::string(32, '0'), "");  // the repository is resolved first
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind, ErrorKind::RepositoryNotFound);
}

// A text that looks like a commit id is tried as an id as well as searched for in messages.
TEST_F(Search, CommitIdsFirstAndOnce) {
    TestRepo repo(tmp / "r");
    const std::string first = repo.commit_file("f", "1\n", "first");
    repo.commit_file("f", "2\n", "second");
    const std::string id = open(repo);
    std::string abbreviated = first.substr(0, 7);
    Json by_id = ok(id, abbreviated);
    ASSERT_EQ(by_id["commits"].size(), 1u);
    EXPECT_EQ(by_id["commits"][0]["id"], first);
    EXPECT_EQ(ok(id, first)["commits"][0]["id"], first);

    // A commit whose message names its own abbreviated id is listed once, first.
    const std::string tip = repo.head();
    const std::string mention = repo.commit_file("g", "1\n", "follow-up to " + tip.substr(0, 8));
    Json both = ok(id, tip.substr(0, 8));
    // The mentioning commit is newer, yet the one named by id leads.
    EXPECT_EQ(both["commits"].size(), 2u);
    EXPECT_EQ(both["commits"][0]["id"], tip);
    EXPECT_EQ(both["commits"][1]["id"], mention);

    // Hexadecimal texts of other lengths, or naming no commit, are searched as text only.
    repo.commit_file("h", "1\n", "tagged abc and " + std::string(65, 'a'));
    EXPECT_EQ(subjects(ok(id, "abc")), std::vector<std::string>{"tagged abc and " + std::string(65, 'a')});
    // 65 digits are one more than a SHA-256 id has, so this can match as text but not as an id.
    EXPECT_EQ(ok(id, std::string(65, 'a'))["commits"].size(), 1u);
    EXPECT_TRUE(ok(id, "deadbeef")["commits"].empty());
}

// The history alternates: odd commits carry "special" in the subject, even ones have it in the
// author's name, 300 of each.
TEST_F(Search, CapsAndMergeOrder) {
    TestRepo repo(tmp / "r");
    repo.fast_import(testing::fast_import_linear_history(600, "refs/heads/main", 2));
    const std::string id = open(repo);

    Json all = ok(id, "commit");  // 600 message matches
    EXPECT_EQ(all["commits"].size(), 500u);
    EXPECT_EQ(all["truncated"], true);

    Json mixed = ok(id, "special");  // 300 in messages, 300 other commits by author
    ASSERT_EQ(mixed["commits"].size(), 500u);
    EXPECT_EQ(mixed["truncated"], true);
    // All 300 message matches come first, and author matches fill the remaining 200 places. Each
    // group runs newest first, hence 599 at the top and 600 only at index 300.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(mixed["commits"][i]["authorName"], "Test Author") << i;
    for (int i = 300; i < 500; ++i) EXPECT_EQ(mixed["commits"][i]["authorName"], "Special Author") << i;
    EXPECT_EQ(mixed["commits"][0]["subject"], "special commit 599");
    EXPECT_EQ(mixed["commits"][300]["subject"], "commit 600");

    // Text matches as a substring, so 59 also finds 590 to 599, making eleven.
    Json few = ok(id, "commit 59");
    EXPECT_EQ(few["truncated"], false);
    EXPECT_EQ(few["commits"].size(), 11u);  // 59 and 590..599
}

// "zed fixes" matches by message and by author but appears once, in the message group, and so
// ahead of the newer "other".
TEST_F(Search, MatchInMessageAndAuthorListedOnce) {
    TestRepo repo(tmp / "r");
    repo.git({"commit", "--quiet", "--allow-empty", "--author=Zed Person <zed@example.com>", "-m", "zed fixes"});
    repo.git({"commit", "--quiet", "--allow-empty", "--author=Zed Person <zed@example.com>", "-m", "other"});
    Json r = ok(open(repo), "zed");
    EXPECT_EQ(subjects(r), (std::vector<std::string>{"zed fixes", "other"}));
    EXPECT_EQ(r["truncated"], false);
}

// A repository without commits gives an empty result rather than an error, even for a text that
// could be an id.
TEST_F(Search, RepositoryWithoutRefs) {
    TestRepo repo(tmp / "r");
    const std::string id = open(repo);
    EXPECT_EQ(ok(id, "anything").dump(), R"({"commits":[],"truncated":false})");
    EXPECT_TRUE(ok(id, "abcd1234")["commits"].empty());
}

}  // namespace
}  // namespace tsl
