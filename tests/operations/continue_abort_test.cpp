/*
 * Stops real git operations on a conflict in a temporary repository, then runs continue_operation
 * and abort_operation and checks the answer, the state git is left in and the newest activity row.
 * The stop_ helpers bring the repository to a halt and assert which operation is in progress;
 * resolve() stages a solution; ok() and refused() run a command and expect success or an error.
 * SetUp trusts the repository, since an untrusted one is refused when a stopped rebase is
 * continued.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "operations/activity.hpp"
#include "operations/branch_commands.hpp"
#include "operations/stopped_operation.hpp"
#include "repository/state.hpp"
#include "core/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::json;

namespace {

// Strips all trailing line ends, so one-line git output can be compared with a bare ref name.
std::string line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The members are public because a test below takes addresses such as
// &StoppedOperations::stop_revert. A derived test class may not form such a pointer through the
// base class when the member is protected.
class StoppedOperations : public ::testing::Test {
public:
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;

    void SetUp() override {
        repo.commit_file("f.txt", "base\n", "base");
        id = open_in_registry(*state, repo.dir());
        set_trusted(*state, id, true);
    }

    CommandAnswer call(std::string_view name) { return call_command(branch_commands(), *state, name, {{"repositoryId", id}}); }
    // Success of either command is a null result. The ASSERT only leaves this helper, so the
    // calling test carries on after a failure and its later checks still run.
    void ok(std::string_view name) {
        auto answer = call(name);
        ASSERT_TRUE(answer.result) << name << ": " << (answer.error ? format_app_error(*answer.error) : "?");
        EXPECT_TRUE(answer.result->is_null());
    }
    AppError refused(std::string_view name) {
        auto answer = call(name);
        if (!answer.error) {
            ADD_FAILURE() << name << " was not refused";
            return make_error(ErrorKind::Internal, "not refused");
        }
        return *answer.error;
    }
    // Newest entry first, so rows().at(0) is the command that has just run.
    std::vector<ActivityEntry> rows() { return select_activity(state->database, id, 500).value(); }
    // Looks at the repository's own .git directory, so the check does not depend on what the
    // command reported.
    std::optional<InProgressOperation> stopped() { return operation_in_progress(repo.dir() / ".git"); }
    // Staging is what marks the file as resolved for git; writing the content alone would leave
    // the conflict in the index.
    void resolve(std::string_view content) {
        repo.write("f.txt", content);
        repo.git({"add", "f.txt"});
    }
    // A branch `topic` of two commits that each conflict with main, stopped rebasing onto main at
    // the first.
    void stop_rebase() {
        repo.git({"switch", "--quiet", "-c", "topic"});
        repo.commit_file("f.txt", "t1\n", "t1");
        repo.commit_file("f.txt", "t2\n", "t2");
        repo.switch_to("main");
        // Replaying t1 means changing base to t1, but the file now says m1, so it conflicts. Once
        // that is resolved to r1, replaying t2 means changing t1 to t2 on top of r1, which
        // conflicts again.
        repo.commit_file("f.txt", "m1\n", "m1");
        repo.switch_to("topic");
        ASSERT_NE(repo.git_result({"rebase", "main"}).status, 0);
        ASSERT_EQ(stopped(), InProgressOperation::Rebase);
    }
    void stop_cherry_pick() {
        // This leaves a branch named other behind, so a test that stops a second cherry-pick has
        // to delete it first.
        const std::string pick = repo.make_conflicting_branch("other", "f.txt", "ours\n", "theirs\n");
        ASSERT_NE(repo.git_result({"cherry-pick", pick}).status, 0);
        ASSERT_EQ(stopped(), InProgressOperation::CherryPick);
    }
    void stop_revert() {
        const std::string change = repo.commit_file("f.txt", "one\n", "one");
        repo.commit_file("f.txt", "two\n", "two");
        // Undoing the first change would turn one back into base, but the file already says two,
        // so git stops. --no-edit keeps git from opening an editor for the message.
        ASSERT_NE(repo.git_result({"revert", "--no-edit", change}).status, 0);
        ASSERT_EQ(stopped(), InProgressOperation::Revert);
    }
};

}  // namespace

TEST_F(StoppedOperations, ARebaseContinuesThroughANewConflictThenFinishes) {
    stop_rebase();
    // A rebase works on a detached HEAD and moves the branch only when it finishes. The tip read
    // here is therefore still the old one and must appear as the before value of the final ref
    // change.
    const std::string topic_before = repo.rev("topic");

    auto e = refused("continue_operation");
    EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(e.message, "Some files still have conflicts.");
    EXPECT_EQ(e.recovery, (std::vector<std::string>{"Resolve them, mark them as resolved, then continue."}));
    // A refused attempt is logged too. The summary has the same wording as for a success, so only
    // the outcome tells them apart.
    EXPECT_EQ(rows().at(0).outcome, ActivityOutcome::Failed);
    EXPECT_EQ(rows().at(0).summary, "Continued the rebase");

    // The next commit conflicts again: success, the rebase goes on, the row says succeeded.
    resolve("r1\n");
    ok("continue_operation");
    EXPECT_EQ(stopped(), InProgressOperation::Rebase);
    auto row = rows().at(0);
    EXPECT_EQ(row.kind, "continue");
    EXPECT_EQ(row.summary, "Continued the rebase");
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    EXPECT_FALSE(row.checkpoint_id);

    resolve("r2\n");
    ok("continue_operation");
    EXPECT_FALSE(stopped());
    EXPECT_EQ(line(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");
    // The log lists newest first, and the range shows that both commits were replayed on top of
    // main.
    EXPECT_EQ(repo.git({"log", "--format=%s", "main..topic"}), "t2\nt1\n");
    EXPECT_EQ(read_file(repo.dir() / "f.txt"), "r2\n");
    row = rows().at(0);
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    // back() on an empty vector is undefined, hence the ASSERT. Only the last change is pinned, so
    // other entries may come before it.
    ASSERT_FALSE(row.ref_changes.empty());
    EXPECT_EQ(row.ref_changes.back(), (RefChange{"refs/heads/topic", topic_before, repo.rev("topic")}));
    // Neither continuing run saved a checkpoint, which agrees with the empty checkpoint_id above.
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints"), 0);
}

TEST_F(StoppedOperations, AbortingARebaseRestoresTheBranch) {
    stop_rebase();
    const std::string topic_before = repo.rev("topic");
    ok("abort_operation");
    EXPECT_FALSE(stopped());
    EXPECT_EQ(line(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");
    EXPECT_EQ(repo.head(), topic_before);
    // The file is back at the content of topic's second commit, not at main's m1 or a half-merged
    // text.
    EXPECT_EQ(read_file(repo.dir() / "f.txt"), "t2\n");
    const auto row = rows().at(0);
    EXPECT_EQ(row.kind, "abort");
    EXPECT_EQ(row.summary, "Aborted the rebase");
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    EXPECT_FALSE(row.checkpoint_id);
}

TEST_F(StoppedOperations, ContinueCountsTheStoppedRebasesPlanInAnUntrustedRepositoryButAbortDoesNot) {
    stop_rebase();
    // Resolving first rules out the unresolved-files refusal, so lack of trust is the reason left
    // for the command to fail.
    resolve("r1\n");
    set_trusted(*state, id, false);
    auto e = refused("continue_operation");
    EXPECT_EQ(e.kind, ErrorKind::TrustRequired);
    EXPECT_EQ(e.message, "This repository defines its own programs that Git would run.");
    EXPECT_EQ(e.recovery, (std::vector<std::string>{"Trust the repository if you know where it came from. Nothing was changed."}));
    ASSERT_TRUE(e.detail);
    EXPECT_TRUE(e.detail->starts_with("rebase ")) << *e.detail;
    // Unlike the refusal over unresolved files, the trust refusal writes no activity row. That is
    // why the successful abort below leaves exactly one.
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(stopped(), InProgressOperation::Rebase);

    ok("abort_operation");
    EXPECT_FALSE(stopped());
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(StoppedOperations, CherryPickAndRevertContinueAndAbort) {
    struct Case {
        std::string label;
        // A pointer to the fixture's member function lets the same steps run for both operations
        // through this->*.
        void (StoppedOperations::*stop)();
    };
    for (const auto& c : {Case{"cherry-pick", &StoppedOperations::stop_cherry_pick},
                          Case{"revert", &StoppedOperations::stop_revert}}) {
        SCOPED_TRACE(c.label);
        (this->*c.stop)();
        // Stopping moves neither HEAD nor main, so this is the parent the finished commit must
        // have and the before value of main's ref change.
        const std::string before = repo.head();
        resolve("resolved " + c.label + "\n");
        ok("continue_operation");
        EXPECT_FALSE(stopped());
        EXPECT_EQ(repo.rev("HEAD^"), before);
        EXPECT_EQ(repo.git({"show", "HEAD:f.txt"}), "resolved " + c.label + "\n");
        auto row = rows().at(0);
        EXPECT_EQ(row.summary, "Continued the " + c.label);
        EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
        EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"refs/heads/main", before, repo.head()}}));

        // Clears the way for a second stop_cherry_pick, which creates other again. The revert
        // round has no such branch, so the command fails there; git_result() is used because that
        // failure is acceptable.
        repo.git_result({"branch", "-D", "--quiet", "other"});
        (this->*c.stop)();
        const std::string stopped_at = repo.head();
        ok("abort_operation");
        EXPECT_FALSE(stopped());
        EXPECT_EQ(repo.head(), stopped_at);
        EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
        row = rows().at(0);
        EXPECT_EQ(row.summary, "Aborted the " + c.label);
        EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
        // Aborting leaves main where it was, so there is no ref change to record, although the row
        // itself still says succeeded.
        EXPECT_TRUE(row.ref_changes.empty());
        repo.git_result({"branch", "-D", "--quiet", "other"});
    }
}

TEST_F(StoppedOperations, GitRefusingToContinueOrAbortIsReportedWithItsWords) {
    stop_cherry_pick();
    // Resolved to what HEAD already has: the pick would be empty and git refuses to go on.
    resolve("ours\n");
    auto e = refused("continue_operation");
    EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(e.message, "The cherry-pick could not continue.");
    // Only the presence of git's text is checked here, since its wording belongs to git.
    EXPECT_TRUE(e.detail.has_value());
    EXPECT_TRUE(e.recovery.empty());
    EXPECT_EQ(stopped(), InProgressOperation::CherryPick);
    EXPECT_EQ(rows().at(0).outcome, ActivityOutcome::Failed);

    // Another git process holds the index: the abort fails and says so.
    write_file(repo.dir() / ".git" / "index.lock", "");
    e = refused("abort_operation");
    EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(e.message, "The cherry-pick could not be aborted.");
    ASSERT_TRUE(e.detail);
    EXPECT_NE(e.detail->find("index.lock"), std::string::npos);
    EXPECT_EQ(rows().at(0).summary, "Aborted the cherry-pick");
    std::filesystem::remove(repo.dir() / ".git" / "index.lock");
    // The failed abort changed nothing: once the lock is gone the pick is still there to be
    // continued or aborted.
    EXPECT_EQ(stopped(), InProgressOperation::CherryPick);
}

TEST_F(StoppedOperations, AMergeIsAbortedHereButFinishedByCommitting) {
    repo.make_merge_conflict("m.txt");
    // Unresolved files are reported before the kind of operation matters. Only after the file is
    // staged does the merge get its own refusal below.
    EXPECT_EQ(refused("continue_operation").message, "Some files still have conflicts.");
    repo.write("m.txt", "both\n");
    repo.git({"add", "m.txt"});
    auto e = refused("continue_operation");
    EXPECT_EQ(e.kind, ErrorKind::Unsupported);
    EXPECT_EQ(e.message, "Finish a merge by committing it from the Changes view.");
    EXPECT_EQ(stopped(), InProgressOperation::Merge);  // --continue never ran
    EXPECT_EQ(rows().at(0).summary, "Continued the merge");

    const std::string head = repo.head();
    ok("abort_operation");
    EXPECT_FALSE(stopped());
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(rows().at(0).summary, "Aborted the merge");
}

TEST_F(StoppedOperations, PatchSeriesBisectAndNothingStoppedAreRefusedAsFailedRows) {
    // Nothing stopped.
    for (std::string_view command : {"continue_operation", "abort_operation"}) {
        auto e = refused(command);
        EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
        EXPECT_EQ(e.message, "No operation is in progress.");
        const auto row = rows().at(0);
        // With nothing stopped there is no name to use, so the summary falls back to the plain
        // word operation.
        EXPECT_EQ(row.summary, command == "continue_operation" ? "Continued the operation" : "Aborted the operation");
        EXPECT_EQ(row.outcome, ActivityOutcome::Failed);
        EXPECT_EQ(row.message, "No operation is in progress.");
    }

    // A patch series that does not apply.
    repo.git({"switch", "--quiet", "-c", "side"});
    repo.commit_file("f.txt", "side\n", "side");
    // The patch turns base into side. Main's file says main by the time it is applied, so git am,
    // which reads the patch from standard input, stops.
    const std::string patch = repo.git({"format-patch", "-1", "--stdout"});
    repo.switch_to("main");
    repo.commit_file("f.txt", "main\n", "main");
    ASSERT_NE(repo.git_result({"am"}, patch).status, 0);
    ASSERT_EQ(stopped(), InProgressOperation::ApplyMailbox);
    for (std::string_view command : {"continue_operation", "abort_operation"}) {
        auto e = refused(command);
        EXPECT_EQ(e.kind, ErrorKind::Unsupported);
        EXPECT_EQ(e.message, "This kind of operation can only be finished in a terminal.");
        // The search covers both the continue and the abort wording, because only the name of the
        // operation is common to the two summaries.
        EXPECT_NE(rows().at(0).summary.find("the patch series"), std::string::npos);
    }
    EXPECT_EQ(stopped(), InProgressOperation::ApplyMailbox);
    // The series has to end here, so that the bisect started next is the operation found in
    // progress.
    repo.git({"am", "--abort"});

    // Starting a bisect is enough to count as in progress; no good or bad commit has to be marked.
    repo.git({"bisect", "start"});
    ASSERT_EQ(stopped(), InProgressOperation::Bisect);
    for (std::string_view command : {"continue_operation", "abort_operation"}) {
        auto e = refused(command);
        EXPECT_EQ(e.message, "This kind of operation can only be finished in a terminal.");
        EXPECT_NE(rows().at(0).summary.find("the bisect"), std::string::npos);
    }
    EXPECT_EQ(stopped(), InProgressOperation::Bisect);
}

TEST_F(StoppedOperations, TheLabelIsOperationForAnUnknownRepository) {
    // No repository is registered under this id. The label function still answers with its
    // fallback word, while the command reports the unknown repository as an error.
    EXPECT_EQ(stopped_operation_label(*state, std::string(32, 'f')), "operation");
    auto answer = call_command(branch_commands(), *state, "continue_operation", {{"repositoryId", std::string(32, 'f')}});
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->kind, ErrorKind::RepositoryNotFound);
}
