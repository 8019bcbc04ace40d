/*
 * Runs the checkpoint listing and deletion commands against a real temporary git repository. A
 * checkpoint has two halves, a database row and a git ref that pins the target commit, and the
 * tests change one half without the other to see what the commands then report. Checkpoints come
 * either from an amend made through the command table or from direct calls to create_checkpoint.
 * Results are checked through the command answers, the refs in the repository and row counts in
 * the database.
 */
#include <gtest/gtest.h>

#include "operations/checkpoint_list.hpp"
#include "operations/checkpoints.hpp"
#include "operations/commands.hpp"
#include "core/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

class CheckpointListing : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: members are initialised in declaration order and this one builds its
    // path from dir. Destruction runs the other way, so repo goes before the directory that holds
    // it.
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;

    void SetUp() override {
        // The amend and the HEAD checkpoints need an existing commit to point at.
        repo.commit_file("a.txt", "1\n", "first");
        id = open_in_registry(*state, repo.dir());
    }
    CommandAnswer list() { return call_command(operations_commands(), *state, "list_checkpoints", {{"repositoryId", id}}); }
    // An empty repository argument selects the fixture's own id, so this helper cannot send an
    // empty repository id.
    CommandAnswer remove(const std::string& checkpoint_id, const std::string& repository = "") {
        return call_command(operations_commands(), *state, "delete_checkpoint",
                            {{"repositoryId", repository.empty() ? id : repository}, {"checkpointId", checkpoint_id}});
    }
    // With no paths the amend rewrites just the message, which is enough to make the command layer
    // take a checkpoint.
    CommandAnswer amend(const std::string& message) {
        return call_command(operations_commands(), *state, "commit_files",
                            {{"repositoryId", id}, {"message", message}, {"amend", true}, {"paths", json::array()}});
    }
};

}  // namespace

TEST_F(CheckpointListing, ABadAmendCanBeFoundAndTheCheckpointDeleted) {
    EXPECT_EQ(*list().result, ordered_json::array());
    // Read before the amend, because afterwards HEAD names the replacement and the old commit is
    // the checkpoint's expected target.
    const std::string replaced = repo.head();
    ASSERT_TRUE(amend("Oops").result);
    const std::string now = repo.head();

    auto listed = list();
    ASSERT_TRUE(listed.result) << format_app_error(*listed.error);
    ASSERT_EQ(listed.result->size(), 1u);
    const auto& entry = (*listed.result)[0];
    const std::string checkpoint_id = entry["id"];
    // Comparing the dumped text fixes the key order as well as the values. The id and createdAt
    // are copied from the entry because they cannot be predicted.
    EXPECT_EQ(entry.dump(), "{\"id\":\"" + checkpoint_id + "\",\"repositoryId\":\"" + id +
                                "\",\"createdAt\":" + std::to_string(entry["createdAt"].get<std::int64_t>()) +
                                ",\"reason\":\"Amended the last commit: Oops\",\"refName\":\"refs/heads/main\","
                                "\"target\":\"" + replaced + "\",\"available\":true,\"current\":\"" + now + "\"}");

    auto deleted = remove(checkpoint_id);
    ASSERT_TRUE(deleted.result) << format_app_error(*deleted.error);
    EXPECT_EQ(*deleted.result, nullptr);
    // for-each-ref prints nothing when no ref matches the prefix, so the ref half is gone along
    // with the row.
    EXPECT_EQ(repo.git({"for-each-ref", "refs/tessellary"}), "");
    EXPECT_EQ(*list().result, ordered_json::array());

    auto again = remove(checkpoint_id);
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->kind, ErrorKind::InvalidInput);
    EXPECT_EQ(again.error->message, "That checkpoint no longer exists.");
    // The one row was written by the amend.
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity"), 1);  // deleting records nothing
}

TEST_F(CheckpointListing, LiveFactsFollowTheRepository) {
    // The branch starts at the current commit, so the topic checkpoint and the one taken next
    // share the target held in first.
    repo.branch("topic");
    const std::string first = repo.head();
    auto topic = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::ref("refs/heads/topic"), "Deleted branch topic")
                     .value()
                     .value();
    // Taken while main is checked out, so the checkpoint follows main and not the detached HEAD
    // created next.
    auto moved = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::current_head(), "moved by hand").value().value();
    repo.git({"switch", "--quiet", "--detach"});
    auto head = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::current_head(), "detached").value().value();
    repo.git({"branch", "-D", "topic"});
    // HEAD is detached here, so this commit moves HEAD to second and leaves main at first.
    const std::string second = repo.commit("second");
    // The checkpoint's ref now names second while its row still records first. That mismatch is
    // what makes it unavailable.
    repo.git({"update-ref", checkpoint_ref(moved.id), second});

    auto listed = list();
    ASSERT_TRUE(listed.result) << format_app_error(*listed.error);
    ASSERT_EQ(listed.result->size(), 3u);
    struct Expect {
        std::string id;
        bool available;
        ordered_json current;
    };
    // Newest first (equal times: later insertion first).
    const std::vector<Expect> expected{{head.id, true, second}, {moved.id, false, first}, {topic.id, true, nullptr}};
    // head follows the detached HEAD, now at second. moved follows main, still at first, but its
    // own ref was changed. topic has no current value since the branch was deleted, yet its ref
    // still pins the commit, so it stays available.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*listed.result)[i]["id"], expected[i].id);
        EXPECT_EQ((*listed.result)[i]["available"], expected[i].available);
        EXPECT_EQ((*listed.result)[i]["current"], expected[i].current);
    }

    // Deleting a checkpoint whose ref was moved by hand removes the row and leaves the moved ref.
    ASSERT_TRUE(remove(moved.id).result);
    EXPECT_EQ(repo.rev(checkpoint_ref(moved.id)), second);
    // One whose ref is already gone just loses its row.
    repo.git({"update-ref", "-d", checkpoint_ref(topic.id)});
    ASSERT_TRUE(remove(topic.id).result);
    EXPECT_EQ(list().result->size(), 1u);
}

TEST_F(CheckpointListing, DeletionLooksUpTheRowFirstAndPassesTheTrustGate) {
    auto checkpoint = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::current_head(), "r").value().value();
    // Unknown repository, or another repository's id: the checkpoint is missing, not the repository.
    TestRepo other(dir / "other");
    const std::string other_id = open_in_registry(*state, other.dir());
    // The row is looked up by checkpoint and repository together, so a real checkpoint id under
    // the wrong repository is not found. Listing has no checkpoint to look for and reports the
    // unknown repository itself.
    for (const std::string& repository : {std::string("no-such-repository"), other_id}) {
        auto answer = remove(checkpoint.id, repository);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->message, "That checkpoint no longer exists.");
    }
    auto unknown = call_command(operations_commands(), *state, "list_checkpoints", {{"repositoryId", "no-such"}});
    EXPECT_EQ(unknown.error->kind, ErrorKind::RepositoryNotFound);

    // Git runs this hook on ref updates, deletions included. It does nothing but succeed, so the
    // refusal comes from its presence and not from its result.
    write_file(repo.dir() / ".git" / "hooks" / "reference-transaction", "#!/bin/sh\nexit 0\n");
    set_executable(repo.dir() / ".git" / "hooks" / "reference-transaction");
    auto refused = remove(checkpoint.id);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, ErrorKind::TrustRequired);
    EXPECT_TRUE(checkpoint_ref_intact(repo.dir(), checkpoint).value());
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints"), 1);

    // A ref git cannot delete while it still pins the commit keeps its row.
    fs::remove(repo.dir() / ".git" / "hooks" / "reference-transaction");
    // Git takes a ref's .lock file before changing it, so an existing one makes the deletion fail.
    // The hook had to be removed first, or the trust refusal would come back instead of this
    // error.
    write_file(repo.dir() / ".git" / (checkpoint_ref(checkpoint.id) + ".lock"), "");
    auto stuck = remove(checkpoint.id);
    ASSERT_TRUE(stuck.error);
    EXPECT_EQ(stuck.error->kind, ErrorKind::OperationFailed);
    EXPECT_EQ(stuck.error->message, "The checkpoint could not be deleted.");
    EXPECT_TRUE(stuck.error->detail.has_value());
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints"), 1);
    // The failed deletion leaves both halves in place, so the checkpoint is still listed and can
    // still be used.
    EXPECT_EQ(list().result->at(0)["available"], true);
}
