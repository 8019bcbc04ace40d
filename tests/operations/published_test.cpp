/*
 * Checks which remote-tracking branches the get_commit_published_in command lists for a commit,
 * and which object ids it refuses. Each test makes its commits, registers the repository and then
 * asks through published(), so id must be set before the first call. Remote branches are written
 * straight into refs/remotes, which needs neither a remote nor a fetch.
 */
#include <gtest/gtest.h>

#include "operations/recovery_commands.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

class PublishedIn : public ::testing::Test {
protected:
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;

    CommandAnswer published(const std::string& object_id) {
        return call_command(recovery_commands(), *state, "get_commit_published_in",
                            {{"repositoryId", id}, {"objectId", object_id}});
    }
};

}  // namespace

TEST_F(PublishedIn, ListsTheRemoteTrackingBranchesThatContainTheCommit) {
    const std::string first = repo.commit_file("a.txt", "1\n", "first");
    id = open_in_registry(*state, repo.dir());
    EXPECT_EQ(*published(first).result, ordered_json::array());  // no remotes at all

    const std::string second = repo.commit_file("a.txt", "2\n", "second");
    const std::string local = repo.commit_file("a.txt", "3\n", "local only");
    // History runs first, second, local. A branch at second also contains first, so first is found
    // in all three branches, second in two and the local commit in none.
    repo.git({"update-ref", "refs/remotes/origin/main", second});
    repo.git({"update-ref", "refs/remotes/origin/old", first});
    repo.git({"update-ref", "refs/remotes/backup/main", second});
    // This symbolic ref is only another name for origin/main, and the expected lists leave it out.
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    repo.git({"update-ref", "refs/heads/other", second});  // local branches do not count
    repo.git({"tag", "v1", second});                      // nor tags

    EXPECT_EQ(*published(first).result, ordered_json({"backup/main", "origin/main", "origin/old"}));
    EXPECT_EQ(*published(second).result, ordered_json({"backup/main", "origin/main"}));
    EXPECT_EQ(*published(local).result, ordered_json::array());

    std::string upper = second;
    // toupper is undefined for negative values, hence the cast to unsigned char. The upper-case id
    // must give the same answer as the lower-case one.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(*published(upper).result, ordered_json({"backup/main", "origin/main"}));
}

TEST_F(PublishedIn, RefusesIdsThatAreNotFullObjectIds) {
    const std::string head = repo.commit_file("a.txt", "1\n", "first");
    id = open_in_registry(*state, repo.dir());
    // One digit short, one too many, a ref name, something git would read as an option, the right
    // length with a non-hex letter, and empty.
    for (const std::string& bad : {head.substr(0, 39), head + "0", std::string("HEAD"), std::string("--all"),
                                   head.substr(0, 39) + "g", std::string()}) {
        auto answer = published(bad);
        ASSERT_TRUE(answer.error) << bad;
        EXPECT_EQ(answer.error->kind, ErrorKind::InvalidInput);
        EXPECT_EQ(answer.error->message, "Invalid object id.");
    }
    // A well-formed id that names no commit is git's failure, reported as such.
    auto unknown = published(std::string(40, 'a'));
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind, ErrorKind::GitFailed);
    EXPECT_TRUE(unknown.error->detail);

    auto no_repo = call_command(recovery_commands(), *state, "get_commit_published_in",
                                {{"repositoryId", "nope"}, {"objectId", head}});
    ASSERT_TRUE(no_repo.error);
    EXPECT_EQ(no_repo.error->kind, ErrorKind::RepositoryNotFound);
}
