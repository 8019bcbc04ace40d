/*
 * Covers going back to a checkpoint in two steps: get_restore_plan says what a restore would leave
 * behind and what blocks it, and restore_checkpoint carries it out in place or as a new branch.
 * Tests take a checkpoint, move refs with git and then ask for the plan or run the restore. The
 * plan's checkpoint.current is the value a caller hands back as expected, and a restore is refused
 * if the ref has moved since. The Restore fixture serves the plan tests; RestoreRun adds the
 * restore call and readers for activity and stored checkpoints.
 */
#include <gtest/gtest.h>

#include "operations/checkpoint_list.hpp"
#include "operations/checkpoints.hpp"
#include "operations/commands.hpp"
#include "operations/recovery_commands.hpp"
#include "operations/restore.hpp"
#include "core/storage.hpp"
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

    // Kept out of a SetUp so that a test can build its history first, and can register further
    // repositories beside this one.
    void open() { id = open_in_registry(*state, repo.dir()); }

    // create_checkpoint answers on two levels: the outer value is absent on failure, the inner one
    // when there was nothing to protect. Tests call this only for refs that exist, so both are
    // expected to be filled.
    CheckpointRow checkpoint(const CheckpointTarget& target, std::string_view reason = "before") {
        auto made = create_checkpoint(*state, repo.dir(), id, target, reason);
        EXPECT_TRUE(made && *made) << (made ? "nothing to protect" : format_app_error(made.error()));
        return **made;
    }
    // An empty repository argument means the fixture's own repository; other ids are passed
    // through as they are, including unregistered ones.
    CommandAnswer plan(const std::string& checkpoint_id, const std::string& repository = "") {
        return call_command(recovery_commands(), *state, "get_restore_plan",
                            {{"repositoryId", repository.empty() ? id : repository}, {"checkpointId", checkpoint_id}});
    }
    ordered_json plan_of(const CheckpointRow& row) {
        auto answer = plan(row.id);
        EXPECT_TRUE(answer.result) << (answer.error ? format_app_error(*answer.error) : *answer.rejection);
        // A failed plan is recorded above and comes back as a null document, so the caller's
        // comparisons fail rather than read an absent result.
        return answer.result ? *answer.result : ordered_json();
    }
};

}  // namespace

TEST(CommitSubjects, ParsedFromNulSeparatedLog) {
    using V = std::vector<CommitSubject>;
    EXPECT_EQ(parse_commit_subjects(""), V{});
    // The explicit length is needed because a plain literal would end at its first NUL. Here it is
    // 1+1+3+1+1+1+3 = 11 bytes, so the last subject has no closing NUL; the next case adds one and
    // must parse the same.
    EXPECT_EQ(parse_commit_subjects(std::string("a\0one\0b\0two", 11)), (V{{"a", "one"}, {"b", "two"}}));
    EXPECT_EQ(parse_commit_subjects(std::string("a\0one\0b\0two\0", 12)), (V{{"a", "one"}, {"b", "two"}}));
    EXPECT_EQ(parse_commit_subjects(std::string("a\0\0b", 4)), (V{{"a", ""}}));          // id without its NUL
    EXPECT_EQ(parse_commit_subjects(std::string("a\0one\0\0x\0", 9)), (V{{"a", "one"}}));  // empty id ends it
    // A byte that is not valid UTF-8 becomes the replacement character, so the subject can go into
    // JSON.
    EXPECT_EQ(parse_commit_subjects(std::string("a\0caf\xe9", 6)), (V{{"a", "caf\xef\xbf\xbd"}}));
}

TEST_F(Restore, PlanOfABranchFarAheadListsTheNewestFifty) {
    repo.fast_import(fast_import_linear_history(121));
    // fast-import writes objects and refs but neither the index nor the files, so a hard reset
    // brings those in line with main.
    repo.git({"reset", "--quiet", "--hard"});
    open();
    // 120 steps back from commit 121 is commit 1, so the checkpoint taken next records the very
    // first commit.
    repo.git({"update-ref", "refs/heads/main", repo.rev("main~120")});
    const CheckpointRow row = checkpoint(CheckpointTarget::current_head());
    repo.git({"reset", "--quiet", "--hard", "HEAD@{1}"});  // back to the 121st commit

    const auto p = plan_of(row);
    EXPECT_EQ(p["checkedOut"], true);
    // Going from commit 121 back to commit 1 leaves 120 commits behind. The list is cut at 50,
    // newest first: index 0 is commit 121 and index 49 is commit 72, while the total still counts
    // them all.
    EXPECT_EQ(p["leavingTotal"], 120);
    ASSERT_EQ(p["leaving"].size(), 50u);
    EXPECT_EQ(p["leaving"][0].dump(), "{\"id\":\"" + repo.head() + "\",\"subject\":\"commit 121\"}");
    EXPECT_EQ(p["leaving"][49]["subject"], "commit 72");
    EXPECT_EQ(p["blocked"], nullptr);
    // This is the ref's tip at the time of the plan, not the checkpoint's own target.
    EXPECT_EQ(p["checkpoint"]["current"], repo.head());
    // Field order as the page receives it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.items()) keys.push_back(key);
    // ordered_json keeps insertion order, so this comparison fails if fields are reordered, not
    // only if one is absent.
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
    // The checkpoint is still available after its branch is deleted, but it has no current commit.
    // With no tip to move away from, the leaving list is empty and nothing blocks the restore.
    EXPECT_EQ(deleted.dump(), "{\"checkpoint\":" + checkpoint_to_json({topic, true, std::nullopt}).dump() +
                                  ",\"checkedOut\":false,\"leaving\":[],\"leavingTotal\":0,\"blocked\":null}");

    // Main has not moved since its checkpoint, so a restore would change nothing and is blocked
    // for that reason.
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
    // Deleting the checkpoint's own ref is what makes it unavailable, even though main's history
    // still holds the commit. That is also why the commits left behind can still be counted below.
    repo.git({"update-ref", "-d", checkpoint_ref(gone.id)});
    repo.commit_file("a.txt", "2\n", "second");
    // Moves the remote branch off its checkpoint, so the refusal cannot be the one for a ref that
    // is already there.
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
    // This also moves main past the checkpoint just taken, which leaves the stopped operation as
    // the reason for the block.
    repo.make_conflicting_branch("other", "a.txt", "ours\n", "theirs\n");
    ASSERT_NE(repo.git_result({"cherry-pick", "other"}).status, 0);
    EXPECT_EQ(plan_of(main)["blocked"], "A cherrypick is in progress. Finish or abort it first.");
}

TEST_F(Restore, PlanOfAHeadCheckpoint) {
    const std::string first = repo.commit_file("a.txt", "1\n", "first");
    open();
    // With HEAD detached, a checkpoint of the current head is stored under HEAD instead of a
    // branch name.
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

    // Detaches at main's newest commit, so now HEAD itself is one commit ahead of the checkpoint
    // and that commit would be left behind.
    repo.git({"switch", "--quiet", "--detach"});
    auto detached = plan_of(head);
    EXPECT_EQ(detached["leavingTotal"], 1);
    EXPECT_EQ(detached["leaving"][0]["subject"], "second");

    // In a bare repository the checked-out ref has no working tree to restore.
    TestRepo bare = TestRepo::clone(repo, dir / "bare.git", {"--bare"});
    const std::string bare_id = open_in_registry(*state, bare.dir());
    // Two value() calls, one for the failure level and one for the case with nothing to protect;
    // this repository is not the fixture's, so checkpoint() cannot be used.
    auto made = create_checkpoint(*state, bare.dir(), bare_id, CheckpointTarget::current_head(), "bare").value().value();
    // update-ref changes the branch directly, which also works where there is no working tree.
    bare.git({"update-ref", "refs/heads/main", first});
    auto answer = plan(made.id, bare_id);
    ASSERT_TRUE(answer.result);
    EXPECT_EQ((*answer.result)["checkedOut"], true);
    EXPECT_EQ((*answer.result)["blocked"], "A bare repository has no working tree to restore.");
}

TEST_F(Restore, AStoredTargetThatIsNoObjectIdNeverReachesGit) {
    repo.commit_file("a.txt", "1\n", "first");
    open();
    // The row is written straight into the table, because create_checkpoint would store a real
    // commit id. As a git argument this target would be an option naming an output file, so the
    // check for leak shows whether it got that far.
    ASSERT_TRUE(state->database.lock()->execute(
        "INSERT INTO checkpoints (id, repository_id, created_at, reason, ref_name, target)"
        " VALUES ('0123', ?1, 1, 'odd', 'refs/heads/main', '--output=leak')",
        {SqlValue(id)}));
    auto answer = plan("0123");
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, "Invalid object id.");
    EXPECT_FALSE(fs::exists(repo.dir() / "leak"));
}

TEST_F(Restore, PlanOfAnUnknownCheckpoint) {
    repo.commit_file("a.txt", "1\n", "first");
    open();
    const CheckpointRow row = checkpoint(CheckpointTarget::current_head());
    TestRepo other{dir / "other"};
    other.commit_file("b.txt", "1\n", "first");
    const std::string other_id = open_in_registry(*state, other.dir());
    // An unknown id, another repository's checkpoint and an unregistered repository all get the
    // same answer. A checkpoint is thus only found together with the repository it belongs to, and
    // the unregistered one is not reported as such.
    for (const auto& [repository, checkpoint_id] :
         std::vector<std::pair<std::string, std::string>>{{id, std::string(32, 'a')}, {other_id, row.id}, {"nope", row.id}}) {
        auto answer = plan(checkpoint_id, repository);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->kind, ErrorKind::InvalidInput);
        EXPECT_EQ(answer.error->message, "That checkpoint no longer exists.");
    }
}

namespace {

class RestoreRun : public Restore {
protected:
    // The target is plain JSON, so tests can also send shapes the command must reject.
    CommandAnswer restore(const CheckpointRow& row, const json& target) {
        return call_command(recovery_commands(), *state, "restore_checkpoint",
                            {{"repositoryId", id}, {"checkpointId", row.id}, {"target", target}});
    }
    // An absent value is sent as an explicit null, which says that the caller saw no such ref.
    static json in_place(const std::optional<std::string>& expected) {
        return {{"kind", "inPlace"}, {"expected", expected ? json(*expected) : json(nullptr)}};
    }
    // The newest activity entries, newest first.
    ordered_json activity() {
        return *call_command(operations_commands(), *state, "list_activity", {{"repositoryId", id}}).result;
    }
    std::int64_t checkpoint_rows() { return count_rows(*state, "SELECT COUNT(*) FROM checkpoints"); }
    // Turns an answer into one string for comparisons and failure output. A success reads as
    // succeeded, so a test expecting a refusal fails with a clear text.
    std::string message(const CommandAnswer& answer) {
        return answer.error ? answer.error->message : answer.rejection ? *answer.rejection : "succeeded";
    }
};

}  // namespace

TEST_F(RestoreRun, UndoOfAnAmendCanItselfBeUndone) {
    repo.commit_file("a.txt", "1\n", "first");
    open();
    const std::string before = repo.head();
    // Amending through the application makes it take the checkpoint itself, as it would in use.
    // With no paths, only the commit message changes.
    auto amended = call_command(operations_commands(), *state, "commit_files",
                                {{"repositoryId", id}, {"message", "Oops"}, {"amend", true}, {"paths", json::array()}});
    ASSERT_TRUE(amended.result);
    const std::string after = repo.head();
    const std::string checkpoint_id = activity()[0]["checkpointId"];
    const CheckpointRow amend_checkpoint = find_checkpoint(state->database, id, checkpoint_id).value().value();

    auto plan = plan_of(amend_checkpoint);
    ASSERT_EQ(plan["blocked"], nullptr);
    // The amended commit replaced the original instead of building on it, so it is the one commit
    // a restore leaves behind.
    ASSERT_EQ(plan["leavingTotal"], 1);
    // The plan's current commit goes back as expected, which is how the command knows the branch
    // is still where the user saw it.
    auto undone = restore(amend_checkpoint, in_place(plan["checkpoint"]["current"].get<std::string>()));
    ASSERT_TRUE(undone.result) << message(undone);
    EXPECT_EQ(*undone.result, nullptr);
    EXPECT_EQ(repo.head(), before);
    EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    // Only the beginning of the reflog text is pinned for a checked-out branch; the test for
    // branches that are not checked out compares the whole text.
    EXPECT_TRUE(repo.git({"reflog", "-1", "--format=%gs", "main"}).starts_with("tessellary: restore checkpoint"));

    auto entry = activity()[0];
    EXPECT_EQ(entry["kind"], "restore");
    EXPECT_EQ(entry["summary"], "Restored main to " + amend_checkpoint.target.substr(0, 7));
    EXPECT_EQ(entry["outcome"], "succeeded");
    ASSERT_TRUE(entry["checkpointId"].is_string());
    const CheckpointRow restore_checkpoint =
        find_checkpoint(state->database, id, entry["checkpointId"].get<std::string>()).value().value();
    // The restore protected the amended tip before moving main, and that is what makes the undo
    // reversible. Its reason is the same text as the activity summary.
    EXPECT_EQ(restore_checkpoint.target, after);
    EXPECT_EQ(restore_checkpoint.reason, entry["summary"]);
    EXPECT_TRUE(find_checkpoint(state->database, id, amend_checkpoint.id).value());  // the restored one stays

    // Undo the undo.
    auto redone = restore(restore_checkpoint, in_place(before));
    ASSERT_TRUE(redone.result) << message(redone);
    EXPECT_EQ(repo.head(), after);
    EXPECT_EQ(activity()[0]["summary"], "Restored main to " + after.substr(0, 7));
}

TEST_F(RestoreRun, NothingMovesWhenTheRefChangedOrChangesWouldBeOverwritten) {
    repo.commit_file("a.txt", "1\n", "first");
    open();
    const CheckpointRow row = checkpoint(CheckpointTarget::current_head());
    const std::string second = repo.commit_file("a.txt", "2\n", "second");
    const auto rows_before = checkpoint_rows();

    // The user saw the branch at another commit.
    auto stale = restore(row, in_place(row.target));
    ASSERT_TRUE(stale.error);
    EXPECT_EQ(stale.error->kind, ErrorKind::StalePreview);
    EXPECT_EQ(stale.error->message, "The branch changed after you looked at it, so nothing was restored.");
    EXPECT_EQ(stale.error->recovery, std::vector<std::string>{"Review the checkpoint again."});
    EXPECT_EQ(repo.head(), second);

    // A change to a file the reset would touch.
    repo.write("a.txt", "mine\n");
    auto overwrite = restore(row, in_place(second));
    ASSERT_TRUE(overwrite.error);
    EXPECT_EQ(overwrite.error->kind, ErrorKind::OperationFailed);
    EXPECT_EQ(overwrite.error->message, "Restoring would overwrite uncommitted changes, so nothing was restored.");
    EXPECT_EQ(overwrite.error->recovery,
              std::vector<std::string>{"Commit your changes first, or restore the checkpoint to a new branch."});
    EXPECT_EQ(repo.head(), second);
    EXPECT_EQ(read_file(repo.dir() / "a.txt"), "mine\n");

    // Both recorded as failed; the checkpoints they took were discarded.
    auto entries = activity();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["kind"], "restore");
        EXPECT_EQ(entry["outcome"], "failed");
        EXPECT_EQ(entry["checkpointId"], nullptr);
        EXPECT_EQ(entry["refChanges"], ordered_json::array());
    }
    // Entries are newest first, so index 1 is the stale attempt, the earlier of the two.
    EXPECT_EQ(entries[1]["message"], "The branch changed after you looked at it, so nothing was restored.");
    EXPECT_EQ(checkpoint_rows(), rows_before);

    // A blocked plan is refused the same way.
    repo.write("a.txt", "2\n");
    const CheckpointRow here = checkpoint(CheckpointTarget::current_head());
    auto blocked = restore(here, in_place(second));
    ASSERT_TRUE(blocked.error);
    EXPECT_EQ(blocked.error->kind, ErrorKind::OperationFailed);
    EXPECT_EQ(blocked.error->message, "The branch already points at this checkpoint.");
    EXPECT_EQ(activity()[0]["outcome"], "failed");
}

TEST_F(RestoreRun, BranchesThatAreNotCheckedOut) {
    const std::string first = repo.commit_file("a.txt", "1\n", "first");
    repo.branch("topic");
    open();
    const CheckpointRow topic = checkpoint(CheckpointTarget::ref("refs/heads/topic"));
    repo.git({"branch", "-D", "topic"});

    // A deleted branch: `expected` must say it was gone.
    auto wrong = restore(topic, in_place(first));
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(wrong.error->kind, ErrorKind::StalePreview);
    auto recreated = restore(topic, in_place(std::nullopt));
    ASSERT_TRUE(recreated.result) << message(recreated);
    EXPECT_EQ(repo.rev("topic"), first);
    // Recreating the branch is logged with a null before value, since there was no earlier tip.
    auto entry = activity()[0];
    EXPECT_EQ(entry["summary"], "Restored topic to " + first.substr(0, 7));
    EXPECT_EQ(entry["checkpointId"], nullptr);  // nothing to protect before
    EXPECT_EQ(entry["refChanges"].dump(), "[{\"name\":\"refs/heads/topic\",\"before\":null,\"after\":\"" + first + "\"}]");

    // It exists again (and moved on), so a restore expecting it gone is refused; with what the
    // user saw, the moved branch is put back.
    repo.git({"switch", "--quiet", "topic"});
    // One more commit puts topic ahead of its checkpoint, so the later restore has a real move to
    // undo.
    const std::string moved = repo.commit_file("b.txt", "b\n", "on topic");
    repo.git({"switch", "--quiet", "main"});
    auto exists = restore(topic, {{"kind", "inPlace"}});  // absent `expected` means null
    ASSERT_TRUE(exists.error);
    EXPECT_EQ(exists.error->kind, ErrorKind::StalePreview);
    auto back = restore(topic, in_place(moved));
    ASSERT_TRUE(back.result) << message(back);
    EXPECT_EQ(repo.rev("topic"), first);
    EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    // Topic is not checked out, so only its ref moves: HEAD stays on main, and the reflog line is
    // compared in full.
    EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs", "topic"}), "tessellary: restore checkpoint\n");
}

TEST_F(RestoreRun, ABranchCheckedOutInAnotherWorktreeIsOnlyRestoredAsANewBranch) {
    repo.commit_file("a.txt", "1\n", "first");
    const fs::path other = dir / "other worktree";
    repo.add_worktree(other, "topic");
    TestRepo there = TestRepo::open(other);
    open();
    const CheckpointRow topic = checkpoint(CheckpointTarget::ref("refs/heads/topic"));
    // Worktrees share their branches, so this commit moves topic for the main repository as well,
    // after the checkpoint was taken.
    const std::string moved = there.commit_file("b.txt", "b\n", "on topic");

    const auto p = plan_of(topic);
    EXPECT_EQ(p["checkedOut"], false);
    EXPECT_EQ(p["leavingTotal"], 1);
    EXPECT_EQ(p["blocked"],
              "topic is checked out in the worktree at " + other.string() + "; switch that worktree to another branch first.");

    auto refused = restore(topic, in_place(moved));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, ErrorKind::OperationFailed);
    // Running a blocked restore gives the same text as the plan, so the user reads one reason in
    // both places.
    EXPECT_EQ(refused.error->message, p["blocked"]);
    EXPECT_EQ(repo.rev("topic"), moved);
    // Moving the ref from here would have left the other worktree's index and files at the old
    // commit, and they would show up as changes.
    EXPECT_EQ(there.git({"status", "--porcelain"}), "");

    // A new name touches no branch that is checked out somewhere, so this way stays open while the
    // in-place restore is blocked.
    auto copy = restore(topic, {{"kind", "newBranch"}, {"name", "topic-before"}});
    ASSERT_TRUE(copy.result) << message(copy);
    EXPECT_EQ(repo.rev("topic-before"), topic.target);
    EXPECT_EQ(repo.rev("topic"), moved);
}

TEST_F(RestoreRun, RestoringTheOldestOfFiftyCheckpointsKeepsFifty) {
    repo.commit_file("a.txt", "0\n", "first");
    open();
    std::vector<CheckpointRow> made;
    // Each round records the current tip and then commits, so every checkpoint has its own target
    // and the first one made is the oldest. Afterwards the store is exactly at its limit.
    for (std::size_t i = 1; i <= kCheckpointsKept; ++i) {
        made.push_back(checkpoint(CheckpointTarget::current_head()));
        repo.commit_file("a.txt", std::to_string(i) + "\n", "next");
    }
    const auto kept = static_cast<std::int64_t>(kCheckpointsKept);
    ASSERT_EQ(checkpoint_rows(), kept);
    const CheckpointRow& oldest = made.front();

    // The restore takes a checkpoint of its own, one above the limit, so one has to go. By age
    // that would be the one being restored; it is spared and the next oldest, made[1], is dropped
    // in its place.
    auto restored = restore(oldest, in_place(repo.head()));
    ASSERT_TRUE(restored.result) << message(restored);
    EXPECT_EQ(repo.head(), oldest.target);
    EXPECT_EQ(checkpoint_rows(), kept);
    // The restored one and the new one stay; the oldest other one went, ref and row.
    EXPECT_TRUE(find_checkpoint(state->database, id, oldest.id).value());
    EXPECT_TRUE(find_checkpoint(state->database, id, activity()[0]["checkpointId"].get<std::string>()).value());
    EXPECT_FALSE(find_checkpoint(state->database, id, made[1].id).value());
    EXPECT_FALSE(checkpoint_ref_intact(repo.dir(), made[1]).value());
    // The third oldest is still there, so exactly one was removed and not a whole batch.
    EXPECT_TRUE(find_checkpoint(state->database, id, made[2].id).value());
}

TEST_F(RestoreRun, AHeadCheckpointDetachesOrMovesTheDetachedHead) {
    repo.commit_file("a.txt", "1\n", "first");
    open();
    repo.git({"switch", "--quiet", "--detach"});
    const CheckpointRow head = checkpoint(CheckpointTarget::current_head());
    repo.git({"switch", "--quiet", "main"});
    const std::string second = repo.commit_file("a.txt", "2\n", "second");

    // HEAD is on main here, and the expected value is the commit HEAD resolves to. The restore
    // detaches HEAD at the checkpoint instead of moving main.
    auto detached = restore(head, in_place(second));
    ASSERT_TRUE(detached.result) << message(detached);
    // symbolic-ref fails when HEAD holds a commit rather than a branch name, so a non-zero status
    // proves that it is detached.
    EXPECT_NE(repo.git_result({"symbolic-ref", "-q", "HEAD"}).status, 0);
    EXPECT_EQ(repo.head(), head.target);
    EXPECT_EQ(repo.rev("main"), second);  // the branch is left alone
    EXPECT_EQ(activity()[0]["summary"], "Restored HEAD to " + head.target.substr(0, 7));

    // Second round: HEAD starts out detached at main's tip, and the restore moves it together with
    // the files.
    repo.git({"switch", "--quiet", "--detach", "main"});
    auto moved = restore(head, in_place(second));
    ASSERT_TRUE(moved.result) << message(moved);
    EXPECT_EQ(repo.head(), head.target);
    EXPECT_EQ(read_file(repo.dir() / "a.txt"), "1\n");
}

TEST_F(RestoreRun, AsANewBranch) {
    const std::string first = repo.commit_file("a.txt", "1\n", "first");
    open();
    repo.git({"update-ref", "refs/remotes/origin/main", first});
    const CheckpointRow remote = checkpoint(CheckpointTarget::ref("refs/remotes/origin/main"));
    const CheckpointRow main = checkpoint(CheckpointTarget::current_head());
    const std::string second = repo.commit_file("a.txt", "2\n", "second");
    const auto rows_before = checkpoint_rows();

    auto made = restore(main, {{"kind", "newBranch"}, {"name", "rescue"}});
    ASSERT_TRUE(made.result) << message(made);
    EXPECT_EQ(repo.rev("rescue"), first);
    EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");  // not switched
    EXPECT_EQ(repo.git_result({"config", "branch.rescue.merge"}).status, 1);  // no upstream
    // Creating a branch moves no existing ref, so there was nothing to protect: the entry has no
    // checkpoint and the count is unchanged.
    auto entry = activity()[0];
    EXPECT_EQ(entry["summary"], "Created rescue from the checkpoint of main");
    EXPECT_EQ(entry["checkpointId"], nullptr);
    EXPECT_EQ(checkpoint_rows(), rows_before);

    // A remote-tracking checkpoint cannot be restored in place, but a branch can be made from it.
    EXPECT_EQ(message(restore(remote, in_place(first))),
              "This was a remote branch before a force push. Create a branch from it, then push that if you need the "
              "old version back.");
    ASSERT_TRUE(restore(remote, {{"kind", "newBranch"}, {"name", "old-origin"}}).result);
    // A local branch appears in the summary by its short name, a remote one by its full ref name.
    EXPECT_EQ(activity()[0]["summary"], "Created old-origin from the checkpoint of refs/remotes/origin/main");

    EXPECT_EQ(message(restore(main, {{"kind", "newBranch"}, {"name", "rescue"}})), "A branch named rescue already exists.");
    EXPECT_EQ(message(restore(main, {{"kind", "newBranch"}, {"name", ""}})), "Enter a branch name.");
    // Main's history still contains the commit, but without the checkpoint's own ref even a new
    // branch is refused, and the attempt is logged as failed.
    repo.git({"update-ref", "-d", checkpoint_ref(main.id)});
    auto lost = restore(main, {{"kind", "newBranch"}, {"name", "late"}});
    EXPECT_EQ(message(lost), "The checkpoint's commit is no longer kept by the repository.");
    EXPECT_EQ(activity()[0]["outcome"], "failed");
    EXPECT_EQ(repo.rev("main"), second);
}

TEST_F(RestoreRun, RefusedBeforeAnyWork) {
    repo.commit_file("a.txt", "1\n", "first");
    open();
    const CheckpointRow row = checkpoint(CheckpointTarget::current_head());
    repo.commit_file("a.txt", "2\n", "second");
    // The shapes are a newBranch without a name, an unknown kind, no kind, a kind that is no
    // string, a target that is no object, an expected that is a number, and a null name. Each ends
    // as a rejection of the arguments, not as an error from the command.
    for (const json& target : {json{{"kind", "newBranch"}}, json{{"kind", "sideways"}}, json{{"expected", nullptr}},
                               json{{"kind", 1}}, json("inPlace"), json{{"kind", "inPlace"}, {"expected", 5}},
                               json{{"kind", "newBranch"}, {"name", nullptr}}}) {
        auto answer = restore(row, target);
        ASSERT_TRUE(answer.rejection) << target.dump();
        EXPECT_TRUE(answer.rejection->starts_with("invalid args `target` for command `restore_checkpoint`: "))
            << *answer.rejection;
    }
    auto missing = call_command(recovery_commands(), *state, "restore_checkpoint",
                                {{"repositoryId", id}, {"checkpointId", row.id}});
    EXPECT_TRUE(missing.rejection);

    // The target is well formed here, so the call passes the argument check and fails on the
    // checkpoint lookup, as an error.
    auto unknown = call_command(recovery_commands(), *state, "restore_checkpoint",
                                {{"repositoryId", id}, {"checkpointId", "0123"}, {"target", in_place(std::nullopt)}});
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind, ErrorKind::InvalidInput);
    EXPECT_EQ(unknown.error->message, "That checkpoint no longer exists.");
    // None of these calls left a failed row, unlike refusals of a restore whose checkpoint was
    // found.
    EXPECT_EQ(activity(), ordered_json::array());
}
