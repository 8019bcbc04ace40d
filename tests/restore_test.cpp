#include <gtest/gtest.h>

#include "operations/checkpoints.hpp"
#include "operations/recovery_commands.hpp"
#include "operations/restore.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

class Restore : public ::testing::Test {
protected:
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;

    void open() { id = open_in_registry(*state, repo.dir()); }

    CheckpointRow checkpoint(const CheckpointTarget& target, std::string_view reason = "before") {
        auto made = create_checkpoint(*state, repo.dir(), id, target, reason);
        EXPECT_TRUE(made && *made) << (made ? "nothing to protect" : format_app_error(made.error()));
        return **made;
    }
    CommandAnswer plan(const std::string& checkpoint_id, const std::string& repository = "") {
        return call_command(recovery_commands(), *state, "get_restore_plan",
                            {{"repositoryId", repository.empty() ? id : repository}, {"checkpointId", checkpoint_id}});
    }
    ordered_json plan_of(const CheckpointRow& row) {
        auto answer = plan(row.id);
        EXPECT_TRUE(answer.result) << (answer.error ? format_app_error(*answer.error) : *answer.rejection);
        return answer.result ? *answer.result : ordered_json();
    }
};

}  // namespace

TEST(CommitSubjects, ParsedFromNulSeparatedLog) {
    using V = std::vector<CommitSubject>;
    EXPECT_EQ(parse_commit_subjects(""), V{});
    EXPECT_EQ(parse_commit_subjects(std::string("a\0one\0b\0two", 11)), (V{{"a", "one"}, {"b", "two"}}));
    EXPECT_EQ(parse_commit_subjects(std::string("a\0one\0b\0two\0", 12)), (V{{"a", "one"}, {"b", "two"}}));
    EXPECT_EQ(parse_commit_subjects(std::string("a\0\0b", 4)), (V{{"a", ""}}));          // id without its NUL
    EXPECT_EQ(parse_commit_subjects(std::string("a\0one\0\0x\0", 9)), (V{{"a", "one"}}));  // empty id ends it
    EXPECT_EQ(parse_commit_subjects(std::string("a\0caf\xe9", 6)), (V{{"a", "caf\xef\xbf\xbd"}}));
}

TEST_F(Restore, PlanOfABranchFarAheadListsTheNewestFifty) {
    repo.fast_import(fast_import_linear_history(121));
    repo.git({"reset", "--quiet", "--hard"});
    open();
    repo.git({"update-ref", "refs/heads/main", repo.rev("main~120")});
    const CheckpointRow row = checkpoint(CheckpointTarget::current_head());
    repo.git({"reset", "--quiet", "--hard", "HEAD@{1}"});  // back to the 121st commit

    const auto p = plan_of(row);
    EXPECT_EQ(p["checkedOut"], true);
    EXPECT_EQ(p["leavingTotal"], 120);
    ASSERT_EQ(p["leaving"].size(), 50u);
    EXPECT_EQ(p["leaving"][0].dump(), "{\"id\":\"" + repo.head() + "\",\"subject\":\"commit 121\"}");
    EXPECT_EQ(p["leaving"][49]["subject"], "commit 72");
    EXPECT_EQ(p["blocked"], nullptr);
    EXPECT_EQ(p["checkpoint"]["current"], repo.head());
    // Field order as the page receives it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"checkpoint", "checkedOut", "leaving", "leavingTotal", "blocked"}));
}

TEST_F(Restore, PlanOfADeletedBranchAndOfABranchAtItsCheckpoint) {
    repo.commit_file("a.txt", "1\n", "first");
    repo.branch("topic");
    open();
    const CheckpointRow topic = checkpoint(CheckpointTarget::ref("refs/heads/topic"));
    const CheckpointRow main = checkpoint(CheckpointTarget::current_head());
    repo.git({"branch", "-D", "topic"});

    const auto deleted = plan_of(topic);
    EXPECT_EQ(deleted.dump(), "{\"checkpoint\":" + checkpoint_to_json({topic, true, std::nullopt}).dump() +
                                  ",\"checkedOut\":false,\"leaving\":[],\"leavingTotal\":0,\"blocked\":null}");

    const auto same = plan_of(main);
    EXPECT_EQ(same["checkedOut"], true);
    EXPECT_EQ(same["leaving"], ordered_json::array());
    EXPECT_EQ(same["blocked"], "The branch already points at this checkpoint.");
}

TEST_F(Restore, PlanIsBlockedForWhatCannotBeRestoredInPlace) {
    const std::string first = repo.commit_file("a.txt", "1\n", "first");
    open();
    repo.git({"update-ref", "refs/remotes/origin/main", first});
    const CheckpointRow remote = checkpoint(CheckpointTarget::ref("refs/remotes/origin/main"));
    const CheckpointRow gone = checkpoint(CheckpointTarget::current_head());
    repo.git({"update-ref", "-d", checkpoint_ref(gone.id)});
    repo.commit_file("a.txt", "2\n", "second");
    repo.git({"update-ref", "refs/remotes/origin/main", repo.head()});

    const auto lost = plan_of(gone);
    EXPECT_EQ(lost["checkpoint"]["available"], false);
    EXPECT_EQ(lost["leavingTotal"], 1);  // computed whatever blocks the restore
    EXPECT_EQ(lost["blocked"], "The checkpoint's commit is no longer kept by the repository.");
    EXPECT_EQ(plan_of(remote)["blocked"],
              "This was a remote branch before a force push. Create a branch from it, then push that if you need the "
              "old version back.");

    // A stopped cherry-pick names its type in one lower-case word.
    const CheckpointRow main = checkpoint(CheckpointTarget::current_head());
    repo.make_conflicting_branch("other", "a.txt", "ours\n", "theirs\n");
    ASSERT_NE(repo.git_result({"cherry-pick", "other"}).status, 0);
    EXPECT_EQ(plan_of(main)["blocked"], "A cherrypick is in progress. Finish or abort it first.");
}

TEST_F(Restore, PlanOfAHeadCheckpoint) {
    const std::string first = repo.commit_file("a.txt", "1\n", "first");
    open();
    repo.git({"switch", "--quiet", "--detach"});
    const CheckpointRow head = checkpoint(CheckpointTarget::current_head());
    EXPECT_EQ(head.ref_name, "HEAD");
    repo.git({"switch", "--quiet", "main"});
    repo.commit_file("a.txt", "2\n", "second");

    // HEAD back on a branch: restoring would detach HEAD, leaving nothing behind on the branch.
    auto on_branch = plan_of(head);
    EXPECT_EQ(on_branch["checkedOut"], true);
    EXPECT_EQ(on_branch["leaving"], ordered_json::array());
    EXPECT_EQ(on_branch["leavingTotal"], 0);
    EXPECT_EQ(on_branch["blocked"], nullptr);

    repo.git({"switch", "--quiet", "--detach"});
    auto detached = plan_of(head);
    EXPECT_EQ(detached["leavingTotal"], 1);
    EXPECT_EQ(detached["leaving"][0]["subject"], "second");

    // In a bare repository the checked-out ref has no working tree to restore.
    TestRepo bare = TestRepo::clone(repo, dir / "bare.git", {"--bare"});
    const std::string bare_id = open_in_registry(*state, bare.dir());
    auto made = create_checkpoint(*state, bare.dir(), bare_id, CheckpointTarget::current_head(), "bare").value().value();
    bare.git({"update-ref", "refs/heads/main", first});
    auto answer = plan(made.id, bare_id);
    ASSERT_TRUE(answer.result);
    EXPECT_EQ((*answer.result)["checkedOut"], true);
    EXPECT_EQ((*answer.result)["blocked"], "A bare repository has no working tree to restore.");
}

TEST_F(Restore, PlanOfAnUnknownCheckpoint) {
    repo.commit_file("a.txt", "1\n", "first");
    open();
    const CheckpointRow row = checkpoint(CheckpointTarget::current_head());
    TestRepo other{dir / "other"};
    other.commit_file("b.txt", "1\n", "first");
    const std::string other_id = open_in_registry(*state, other.dir());
    for (const auto& [repository, checkpoint_id] :
         std::vector<std::pair<std::string, std::string>>{{id, std::string(32, 'a')}, {other_id, row.id}, {"nope", row.id}}) {
        auto answer = plan(checkpoint_id, repository);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->kind, ErrorKind::InvalidInput);
        EXPECT_EQ(answer.error->message, "That checkpoint no longer exists.");
    }
}
