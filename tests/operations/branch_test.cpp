#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/command_table.hpp"
#include "core/commands.hpp"
#include "git/exec.hpp"
#include "operations/activity.hpp"
#include "operations/branch_commands.hpp"
#include "operations/branches.hpp"
#include "core/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::json;

namespace {

constexpr std::string_view kInvalidName =
    "That is not a valid branch name. Avoid characters such as ~ ^ : ? * [ \\ and sequences such as .. or @{.";
constexpr std::string_view kHeadOrSpaces = "A branch name cannot be HEAD or contain spaces.";

std::string line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class Branches : public ::testing::Test {
protected:
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;
    std::string first, second;

    void SetUp() override {
        first = repo.commit_file("a.txt", "a1\n", "first");
        second = repo.commit_file("a.txt", "a2\n", "second");
        id = open_in_registry(*state, repo.dir());
    }

    CommandAnswer call(std::string_view name, json args, const std::string& repository = "") {
        args["repositoryId"] = repository.empty() ? id : repository;
        return call_command(branch_commands(), *state, name, args);
    }
    // The call must succeed (null); reports the error otherwise.
    void ok(std::string_view name, json args, const std::string& repository = "") {
        auto answer = call(name, std::move(args), repository);
        ASSERT_TRUE(answer.result) << name << ": "
                                   << (answer.error ? format_app_error(*answer.error) : answer.rejection.value_or("?"));
        EXPECT_TRUE(answer.result->is_null());
    }
    AppError refused(std::string_view name, json args, const std::string& repository = "") {
        auto answer = call(name, std::move(args), repository);
        if (!answer.error) {
            ADD_FAILURE() << name << " was not refused";
            return make_error(ErrorKind::Internal, "not refused");
        }
        return *answer.error;
    }
    std::vector<ActivityEntry> rows(const std::string& repository = "") {
        return select_activity(state->database, repository.empty() ? id : repository, 500).value();
    }
    std::int64_t checkpoints() { return count_rows(*state, "SELECT COUNT(*) FROM checkpoints"); }
    std::string head_ref() { return line(repo.git_result({"symbolic-ref", "-q", "HEAD"}).out); }
};

}  // namespace

TEST(BranchNames, RulesInOrderWithGitOnlyWhereNeeded) {
    TempDir dir;
    TestRepo repo(dir / "repo");
    repo.commit_file("a.txt", "a\n", "first");
    repo.branch("taken");
    repo.git({"tag", "v1"});
    repo.git({"update-ref", "refs/remotes/origin/remote-only", "HEAD"});

    struct Case {
        std::string name;
        std::optional<std::string> problem;
    };
    for (const auto& c : {
             Case{"", "Enter a branch name."},
             Case{"-x", "A branch name cannot start with a dash."},
             Case{"HEAD", std::string(kHeadOrSpaces)},
             Case{"a b", std::string(kHeadOrSpaces)},
             Case{"a\tb", std::string(kHeadOrSpaces)},
             Case{"a\u00a0b", std::string(kHeadOrSpaces)},
             Case{"a\u3000b", std::string(kHeadOrSpaces)},
             Case{"a..b", std::string(kInvalidName)},
             Case{"a~b", std::string(kInvalidName)},
             Case{"topic.lock", std::string(kInvalidName)},
             Case{"a@{b", std::string(kInvalidName)},
             Case{"@{-1}", std::string(kInvalidName)},  // check-ref-format --branch expands it; the ref check refuses
             Case{"taken", "A branch named taken already exists."},
             Case{"head", std::nullopt},
             Case{"HEADS", std::nullopt},
             Case{"v1", std::nullopt},
             Case{"origin/remote-only", std::nullopt},
             Case{"feature/new", std::nullopt},
         }) {
        auto problem = branch_name_problem(repo.dir(), c.name);
        ASSERT_TRUE(problem) << c.name << ": " << format_app_error(problem.error());
        EXPECT_EQ(*problem, c.problem) << c.name;
    }
    EXPECT_EQ(kInvalidName.size(), 103u);

    // Rules 1 to 4 answer without git: a folder that does not exist would fail any git run.
    for (std::string_view name : {"", "-x", "HEAD", "a b"}) {
        auto problem = branch_name_problem(dir / "missing", name);
        EXPECT_TRUE(problem && problem->has_value()) << name;
    }
    auto failed = branch_name_problem(dir / "missing", "fine");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::RepositoryNotFound);
}

TEST_F(Branches, NameProblemCommandAnswersTheSentenceOrNullAndChangesNothing) {
    auto taken = call("get_branch_name_problem", {{"name", "main"}});
    ASSERT_TRUE(taken.result);
    EXPECT_EQ(*taken.result, "A branch named main already exists.");
    auto free = call("get_branch_name_problem", {{"name", "fresh"}});
    ASSERT_TRUE(free.result);
    EXPECT_TRUE(free.result->is_null());
    EXPECT_TRUE(rows().empty());
    auto unknown = refused("get_branch_name_problem", {{"name", "x"}}, std::string(32, '0'));
    EXPECT_EQ(unknown.kind, ErrorKind::RepositoryNotFound);
    auto missing = call("get_branch_name_problem", json::object());
    EXPECT_EQ(missing.rejection, "command get_branch_name_problem missing required key name");
}

TEST(BranchFailures, GitsRefusalsAreClassifiedFromItsErrorOutput) {
    TempDir control;
    // The fake git prints the prepared error text and exits with the prepared status.
    FakeGit fake("cat '" + (control / "err").string() + "' >&2; exit $(cat '" + (control / "code").string() + "')");
    ScopedGitExecutable use(fake.executable());

    struct Case {
        std::string err;
        int code;
        ErrorKind kind;
        std::string message;
        std::vector<std::string> recovery;
    };
    const std::string headline = "The branch was not switched.";
    for (const auto& c : {
             Case{"error: Your local changes to the following files would be overwritten by checkout:\n\ta.txt\nAborting",
                  1, ErrorKind::OperationFailed,
                  "Switching would overwrite changes in your working tree, so nothing was switched.",
                  {"Commit your changes first, or stash them in a terminal. The app never stashes or discards them for you."}},
             Case{"ERROR: LOCAL CHANGES WOULD BE OVERWRITTEN", 1, ErrorKind::OperationFailed,
                  "Switching would overwrite changes in your working tree, so nothing was switched.",
                  {"Commit your changes first, or stash them in a terminal. The app never stashes or discards them for you."}},
             Case{"fatal: 'x' is already used by worktree at '/w'", 128, ErrorKind::OperationFailed,
                  "That branch is checked out in another worktree.",
                  {"Switch that worktree to a different branch first, or work on the branch there."}},
             Case{"fatal: 'x' is already checked out at '/w'", 128, ErrorKind::OperationFailed,
                  "That branch is checked out in another worktree.",
                  {"Switch that worktree to a different branch first, or work on the branch there."}},
             Case{"error: the branch 'x' is not fully merged", 1, ErrorKind::OperationFailed,
                  "The branch has commits that are not merged anywhere else, so it was not deleted.",
                  {"Merge the branch first. To throw its commits away, delete it in a terminal with git branch -D, "
                   "knowing they will be hard to find again."}},
             Case{"error: cannot delete branch 'main' used by worktree at '/w'", 1, ErrorKind::OperationFailed,
                  "You cannot delete a branch that is checked out, here or in another worktree.",
                  {"Switch that worktree to another branch first."}},
             Case{"fatal: a branch named 'x' already exists", 128, ErrorKind::OperationFailed,
                  "A branch with that name already exists.", {}},
             Case{"fatal: you need to resolve your current index first", 128, ErrorKind::OperationFailed,
                  "Another operation (such as a merge or rebase) is in progress.", {"Finish or abort it first."}},
             Case{"fatal: Unable to create '/r/.git/index.lock': File exists.", 128, ErrorKind::GitFailed,
                  "The repository is locked by another Git process.",
                  {"Wait for the other Git command to finish, then refresh. The app never removes lock files "
                   "automatically."}},
             Case{"fatal: something new https://user:secret@example.com/x", 128, ErrorKind::OperationFailed, headline, {}},
             Case{"", 1, ErrorKind::OperationFailed, headline, {}},
             Case{"usage: git switch [<options>] [<branch>]", 129, ErrorKind::GitFailed, "Git reported an error.", {}},
         }) {
        write_file(control / "err", c.err);
        write_file(control / "code", std::to_string(c.code));
        auto result = run_branch_command(control.path(), {"switch", "--no-guess", "x"}, headline);
        ASSERT_FALSE(result) << c.err;
        const AppError& e = result.error();
        EXPECT_EQ(e.kind, c.kind) << c.err;
        EXPECT_EQ(e.message, c.message) << c.err;
        if (c.code != 129) EXPECT_EQ(e.recovery, c.recovery) << c.err;
        if (c.err.empty()) {
            EXPECT_FALSE(e.detail.has_value());
        } else if (c.code != 129) {
            EXPECT_EQ(e.detail, redact_credentials(c.err)) << c.err;  // git's own letter case, redacted
        }
    }
    write_file(control / "err", "anything");
    write_file(control / "code", "0");
    EXPECT_TRUE(run_branch_command(control.path(), {"branch", "x"}, headline));
}

TEST_F(Branches, CreateWithAndWithoutSwitchingAndNeverAnUpstream) {
    repo.git({"config", "branch.autoSetupMerge", "always"});
    ok("create_branch", {{"name", "feature"}, {"startId", first}, {"switch", false}});
    EXPECT_EQ(repo.rev("feature"), first);
    EXPECT_EQ(head_ref(), "refs/heads/main");
    auto row = rows().at(0);
    EXPECT_EQ(row.kind, "createBranch");
    EXPECT_EQ(row.summary, "Created branch feature");
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"refs/heads/feature", std::nullopt, first}}));
    EXPECT_FALSE(row.checkpoint_id);

    ok("create_branch", {{"name", "other"}, {"startId", first}, {"switch", true}});
    EXPECT_EQ(head_ref(), "refs/heads/other");
    EXPECT_EQ(read_file(repo.dir() / "a.txt"), "a1\n");
    row = rows().at(0);
    EXPECT_EQ(row.summary, "Created and switched to other");
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"HEAD", "refs/heads/main", "refs/heads/other"},
                                                       {"refs/heads/other", std::nullopt, first}}));
    EXPECT_NE(repo.git_result({"config", "branch.other.merge"}).status, 0);
    EXPECT_NE(repo.git_result({"config", "branch.feature.merge"}).status, 0);
    EXPECT_EQ(checkpoints(), 0);
}

TEST_F(Branches, CreateRefusalsAreFailedRows) {
    struct Case {
        std::string name, start;
        bool switch_to;
        ErrorKind kind;
        std::string message;
        std::string summary;
    };
    for (const auto& c : {
             Case{"", second, false, ErrorKind::InvalidInput, "Enter a branch name.", "Created branch "},
             Case{"ok", second.substr(0, 39), false, ErrorKind::InvalidInput, "Invalid object id.", "Created branch ok"},
             Case{"ok", "HEAD", true, ErrorKind::InvalidInput, "Invalid object id.", "Created and switched to ok"},
             Case{"a b", "nope", false, ErrorKind::InvalidInput, std::string(kHeadOrSpaces), "Created branch a b"},
             Case{"main", second, false, ErrorKind::InvalidInput, "A branch named main already exists.",
                  "Created branch main"},
             Case{"ok", std::string(40, 'a'), false, ErrorKind::OperationFailed, "The branch was not created.",
                  "Created branch ok"},
         }) {
        auto e = refused("create_branch", {{"name", c.name}, {"startId", c.start}, {"switch", c.switch_to}});
        EXPECT_EQ(e.kind, c.kind) << c.name << " " << c.start;
        EXPECT_EQ(e.message, c.message) << c.name << " " << c.start;
        const auto row = rows().at(0);
        EXPECT_EQ(row.kind, "createBranch");
        EXPECT_EQ(row.summary, c.summary);
        EXPECT_EQ(row.outcome, ActivityOutcome::Failed);
        EXPECT_EQ(row.message, c.message);
        EXPECT_TRUE(row.ref_changes.empty());
    }
    // git's words for the missing object are the detail.
    auto missing = refused("create_branch", {{"name", "ok"}, {"startId", std::string(40, 'a')}, {"switch", false}});
    ASSERT_TRUE(missing.detail);
    EXPECT_NE(missing.detail->find("aaaaaaaa"), std::string::npos);
    EXPECT_EQ(repo.git_result({"show-ref", "--verify", "--quiet", "refs/heads/ok"}).status, 1);
}

TEST_F(Branches, ABareRepositoryCreatesButNeverSwitches) {
    TestRepo bare = TestRepo::clone(repo, dir / "bare.git", {"--bare"});
    const std::string bare_id = open_in_registry(*state, bare.dir());
    auto e = refused("create_branch", {{"name", "x"}, {"startId", first}, {"switch", true}}, bare_id);
    EXPECT_EQ(e.kind, ErrorKind::Unsupported);
    EXPECT_EQ(e.message, "A bare repository has no working tree to switch.");
    // The name and the id are checked first.
    EXPECT_EQ(refused("create_branch", {{"name", "x"}, {"startId", "abc"}, {"switch", true}}, bare_id).message,
              "Invalid object id.");
    ok("create_branch", {{"name", "x"}, {"startId", first}, {"switch", false}}, bare_id);
    EXPECT_EQ(bare.rev("x"), first);
    for (auto [command, args] : std::vector<std::pair<std::string, json>>{
             {"switch_branch", {{"name", "x"}}},
             {"checkout_commit", {{"objectId", first}}},
             {"track_remote_branch", {{"remoteRef", "refs/remotes/origin/main"}, {"name", "y"}}},
         }) {
        EXPECT_EQ(refused(command, args, bare_id).message, "A bare repository has no working tree to switch.") << command;
    }
}

TEST_F(Branches, SwitchMovesHeadAndASwitchToTheCurrentBranchChangesNothing) {
    repo.branch("feature", first);
    ok("switch_branch", {{"name", "feature"}});
    EXPECT_EQ(head_ref(), "refs/heads/feature");
    auto row = rows().at(0);
    EXPECT_EQ(row.kind, "switch");
    EXPECT_EQ(row.summary, "Switched to feature");
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"HEAD", "refs/heads/main", "refs/heads/feature"}}));
    EXPECT_FALSE(row.checkpoint_id);

    ok("switch_branch", {{"name", "feature"}});
    EXPECT_TRUE(rows().at(0).ref_changes.empty());
    EXPECT_EQ(checkpoints(), 0);

    for (std::string name : {"-f", "--orphan", "nope", ""}) {
        auto e = refused("switch_branch", {{"name", name}});
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << name;
        EXPECT_EQ(e.message, "There is no local branch named " + name + ".") << name;
        EXPECT_EQ(rows().at(0).outcome, ActivityOutcome::Failed);
    }
    // A remote branch of that name is never turned into a local one.
    repo.git({"update-ref", "refs/remotes/origin/guess", first});
    EXPECT_EQ(refused("switch_branch", {{"name", "guess"}}).message, "There is no local branch named guess.");
    EXPECT_EQ(head_ref(), "refs/heads/feature");
}

TEST_F(Branches, ASwitchThatWouldOverwriteLocalChangesChangesNothingAndStashesNothing) {
    repo.branch("feature", first);
    repo.write("a.txt", "my unsaved work\n");
    auto e = refused("switch_branch", {{"name", "feature"}});
    EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(e.message, "Switching would overwrite changes in your working tree, so nothing was switched.");
    EXPECT_EQ(e.recovery, (std::vector<std::string>{"Commit your changes first, or stash them in a terminal. The app "
                                                    "never stashes or discards them for you."}));
    ASSERT_TRUE(e.detail);
    EXPECT_NE(e.detail->find("a.txt"), std::string::npos);
    EXPECT_EQ(head_ref(), "refs/heads/main");
    EXPECT_EQ(read_file(repo.dir() / "a.txt"), "my unsaved work\n");
    EXPECT_EQ(repo.git({"stash", "list"}), "");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M a.txt\n");
    const auto row = rows().at(0);
    EXPECT_EQ(row.outcome, ActivityOutcome::Failed);
    EXPECT_TRUE(row.ref_changes.empty());
}

TEST_F(Branches, LeavingADetachedHeadThatNothingElseReachesKeepsACheckpoint) {
    repo.git({"switch", "--quiet", "--detach"});
    const std::string lonely = repo.commit_file("b.txt", "b\n", "only on the detached HEAD");
    ok("switch_branch", {{"name", "main"}});
    auto row = rows().at(0);
    ASSERT_TRUE(row.checkpoint_id);
    EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *row.checkpoint_id), lonely);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE id = ?1 AND ref_name = 'HEAD' AND target = ?2 "
                                 "AND reason = 'Switched to main'",
                         {*row.checkpoint_id, lonely}),
              1);
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"HEAD", lonely, "refs/heads/main"}}));

    // checkout_commit from that unreachable commit protects it as well.
    ok("checkout_commit", {{"objectId", lonely}});
    repo.commit_file("c.txt", "c\n", "another lonely one");
    const std::string lonely2 = repo.head();
    ok("checkout_commit", {{"objectId", first}});
    row = rows().at(0);
    ASSERT_TRUE(row.checkpoint_id);
    EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *row.checkpoint_id), lonely2);

    // A detached HEAD that a branch reaches needs none.
    const auto before = checkpoints();
    ok("checkout_commit", {{"objectId", second}});
    EXPECT_FALSE(rows().at(0).checkpoint_id);
    EXPECT_EQ(checkpoints(), before);

    // A failed switch from an unreachable HEAD moves nothing, so its checkpoint goes again.
    ok("checkout_commit", {{"objectId", lonely2}});
    repo.write("c.txt", "dirty\n");  // main has no c.txt, so switching would remove it
    EXPECT_EQ(refused("switch_branch", {{"name", "main"}}).message,
              "Switching would overwrite changes in your working tree, so nothing was switched.");
    EXPECT_FALSE(rows().at(0).checkpoint_id);
    EXPECT_EQ(checkpoints(), before);
}

TEST_F(Branches, CheckoutCommitDetachesAndChecksTheId) {
    ok("checkout_commit", {{"objectId", first}});
    EXPECT_EQ(repo.git_result({"symbolic-ref", "-q", "HEAD"}).status, 1);
    EXPECT_EQ(repo.head(), first);
    auto row = rows().at(0);
    EXPECT_EQ(row.kind, "checkout");
    EXPECT_EQ(row.summary, "Checked out " + first.substr(0, 7));
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"HEAD", "refs/heads/main", first}}));
    EXPECT_FALSE(row.checkpoint_id);

    for (std::string bad : {first.substr(0, 7), first + "0", std::string("--orphan"), std::string(40, 'g')}) {
        auto e = refused("checkout_commit", {{"objectId", bad}});
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << bad;
        EXPECT_EQ(e.message, "Invalid object id.") << bad;
    }
    // A 64-digit id passes the program's check in a 40-digit repository; git refuses it.
    auto e = refused("checkout_commit", {{"objectId", std::string(64, 'a')}});
    EXPECT_EQ(e.message, "The commit was not checked out.");
    EXPECT_EQ(rows().at(0).summary, "Checked out aaaaaaa");
    EXPECT_EQ(repo.head(), first);
}

TEST(BranchSummaries, ShortIdsNeverSplitACharacter) {
    EXPECT_EQ(short_object_id("0123456789abcdef"), "0123456");
    EXPECT_EQ(short_object_id("0123456"), "0123456");
    EXPECT_EQ(short_object_id("abc"), "abc");
    EXPECT_EQ(short_object_id("012345\u00e9xyz"), "012345\u00e9xyz");  // the 8th byte continues é
    EXPECT_EQ(short_object_id("0123456\u00e9"), "0123456");
}

TEST_F(Branches, TrackARemoteBranchCreatesItWithItsUpstreamAndSwitches) {
    repo.branch("feature", first);
    TestRepo clone = TestRepo::clone(repo, dir / "clone");
    const std::string clone_id = open_in_registry(*state, clone.dir());
    ok("track_remote_branch", {{"remoteRef", "refs/remotes/origin/feature"}, {"name", "mine"}}, clone_id);
    EXPECT_EQ(line(clone.git({"symbolic-ref", "HEAD"})), "refs/heads/mine");
    EXPECT_EQ(clone.rev("mine"), first);
    EXPECT_EQ(line(clone.git({"config", "branch.mine.merge"})), "refs/heads/feature");
    EXPECT_EQ(line(clone.git({"config", "branch.mine.remote"})), "origin");
    auto row = rows(clone_id).at(0);
    EXPECT_EQ(row.kind, "createBranch");
    EXPECT_EQ(row.summary, "Created mine from origin/feature");
    EXPECT_FALSE(row.checkpoint_id);

    struct Case {
        std::string remote_ref, name, message, summary;
    };
    for (const auto& c : {
             Case{"origin/main", "m2", "That remote branch does not exist.", "Created m2 from origin/main"},
             Case{"refs/remotes/origin/nope", "m2", "That remote branch does not exist.", "Created m2 from origin/nope"},
             Case{"refs/remotes/origin/a..b", "m2", "That remote branch does not exist.", "Created m2 from origin/a..b"},
             Case{"refs/heads/main", "m2", "That remote branch does not exist.", "Created m2 from refs/heads/main"},
             Case{"refs/remotes/origin/main", "main", "A branch named main already exists.",
                  "Created main from origin/main"},
             Case{"refs/remotes/origin/main", "-b", "A branch name cannot start with a dash.",
                  "Created -b from origin/main"},
         }) {
        auto e = refused("track_remote_branch", {{"remoteRef", c.remote_ref}, {"name", c.name}}, clone_id);
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << c.remote_ref;
        EXPECT_EQ(e.message, c.message) << c.remote_ref;
        EXPECT_EQ(rows(clone_id).at(0).summary, c.summary);
    }
    EXPECT_EQ(line(clone.git({"symbolic-ref", "HEAD"})), "refs/heads/mine");
}

TEST_F(Branches, RenameChecksBothNames) {
    repo.branch("old", first);
    ok("rename_branch", {{"oldName", "old"}, {"newName", "new"}});
    EXPECT_EQ(repo.rev("new"), first);
    EXPECT_EQ(repo.git_result({"show-ref", "--verify", "--quiet", "refs/heads/old"}).status, 1);
    auto row = rows().at(0);
    EXPECT_EQ(row.kind, "renameBranch");
    EXPECT_EQ(row.summary, "Renamed old to new");
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"refs/heads/new", std::nullopt, first},
                                                       {"refs/heads/old", first, std::nullopt}}));
    EXPECT_FALSE(row.checkpoint_id);

    // Renaming the checked-out branch moves HEAD with it.
    ok("rename_branch", {{"oldName", "main"}, {"newName", "trunk"}});
    EXPECT_EQ(head_ref(), "refs/heads/trunk");

    struct Case {
        std::string old_name, new_name, message;
    };
    for (const auto& c : {
             Case{"new", "trunk", "A branch named trunk already exists."},
             Case{"new", "new", "A branch named new already exists."},
             Case{"nope", "x", "There is no local branch named nope."},
             Case{"-M", "x", "There is no local branch named -M."},
             Case{"new", "", "Enter a branch name."},
             Case{"new", "x..y", std::string(kInvalidName)},
         }) {
        auto e = refused("rename_branch", {{"oldName", c.old_name}, {"newName", c.new_name}});
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << c.old_name << " " << c.new_name;
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(rows().at(0).outcome, ActivityOutcome::Failed);
    }
    EXPECT_EQ(repo.rev("new"), first);
}

TEST_F(Branches, DeleteIsSafeAndKeepsACheckpointOfTheDeletedBranch) {
    repo.branch("merged", first);
    ok("delete_branch", {{"name", "merged"}});
    EXPECT_EQ(repo.git_result({"show-ref", "--verify", "--quiet", "refs/heads/merged"}).status, 1);
    auto row = rows().at(0);
    EXPECT_EQ(row.kind, "deleteBranch");
    EXPECT_EQ(row.summary, "Deleted branch merged");
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"refs/heads/merged", first, std::nullopt}}));
    ASSERT_TRUE(row.checkpoint_id);
    EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *row.checkpoint_id), first);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE ref_name = 'refs/heads/merged' AND target = ?1 "
                                 "AND reason = 'Deleted branch merged'",
                         {first}),
              1);

    // An unmerged branch stays, and so does nothing of its checkpoint.
    repo.git({"switch", "--quiet", "-c", "unmerged"});
    const std::string tip = repo.commit_file("u.txt", "u\n", "unmerged work");
    repo.switch_to("main");
    auto e = refused("delete_branch", {{"name", "unmerged"}});
    EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(e.message, "The branch has commits that are not merged anywhere else, so it was not deleted.");
    EXPECT_EQ(e.recovery, (std::vector<std::string>{"Merge the branch first. To throw its commits away, delete it in a "
                                                    "terminal with git branch -D, knowing they will be hard to find "
                                                    "again."}));
    EXPECT_EQ(repo.rev("unmerged"), tip);
    row = rows().at(0);
    EXPECT_EQ(row.outcome, ActivityOutcome::Failed);
    EXPECT_FALSE(row.checkpoint_id);
    EXPECT_EQ(checkpoints(), 1);

    // The checked-out branch cannot go.
    e = refused("delete_branch", {{"name", "main"}});
    EXPECT_EQ(e.message, "You cannot delete a branch that is checked out, here or in another worktree.");
    EXPECT_EQ(checkpoints(), 1);

    // A missing branch: no checkpoint to make, no such branch from the work.
    e = refused("delete_branch", {{"name", "nope"}});
    EXPECT_EQ(e.message, "There is no local branch named nope.");
    EXPECT_EQ(rows().at(0).summary, "Deleted branch nope");

    // An empty name or a leading dash is refused by the checkpoint step: no row at all.
    const auto count = rows().size();
    for (std::string name : {"", "-D"}) {
        e = refused("delete_branch", {{"name", name}});
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput);
        EXPECT_EQ(e.message, "Checkpoints can only protect branches.");
    }
    EXPECT_EQ(rows().size(), count);
}

TEST_F(Branches, ABranchCheckedOutInAnotherWorktreeIsNeitherSwitchedToNorDeleted) {
    repo.add_worktree(dir / "wt", "elsewhere");
    auto e = refused("switch_branch", {{"name", "elsewhere"}});
    EXPECT_EQ(e.message, "That branch is checked out in another worktree.");
    e = refused("delete_branch", {{"name", "elsewhere"}});
    EXPECT_EQ(e.message, "You cannot delete a branch that is checked out, here or in another worktree.");
    EXPECT_EQ(repo.rev("elsewhere"), second);
    EXPECT_EQ(head_ref(), "refs/heads/main");
}

TEST_F(Branches, AStoppedMergeBlocksASwitch) {
    repo.make_merge_conflict("m.txt");
    repo.branch("spare", first);
    auto e = refused("switch_branch", {{"name", "spare"}});
    // git's words here ("cannot switch branch while merging") are not among the recognised ones.
    EXPECT_EQ(e.message, "The branch was not switched.");
    ASSERT_TRUE(e.detail);
    EXPECT_NE(e.detail->find("merging"), std::string::npos);
    EXPECT_EQ(head_ref(), "refs/heads/main");
    EXPECT_TRUE(std::filesystem::exists(repo.dir() / ".git" / "MERGE_HEAD"));
}

TEST_F(Branches, AnUntrustedRepositoryWithAHookIsRefusedBeforeAnything) {
    write_file(repo.dir() / ".git" / "hooks" / "post-checkout", "#!/bin/sh\nexit 0\n");
    set_executable(repo.dir() / ".git" / "hooks" / "post-checkout");
    set_trusted(*state, id, false);
    repo.branch("feature", first);
    auto e = refused("switch_branch", {{"name", "feature"}});
    EXPECT_EQ(e.kind, ErrorKind::TrustRequired);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(head_ref(), "refs/heads/main");
}

TEST(BranchCommands, AreInTheDispatchersTable) {
    const auto table = command_table();
    for (std::string_view name : {"get_branch_name_problem", "create_branch", "switch_branch", "checkout_commit",
                                  "track_remote_branch", "rename_branch", "delete_branch", "continue_operation",
                                  "abort_operation"}) {
        EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const CommandSpec& spec) { return spec.name == name; }), 1)
            << name;
    }
}

TEST_F(Branches, FullIdsOfEitherFormatAndLetterCasePassTheCheck) {
    std::string upper = first;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ok("create_branch", {{"name", "upper"}, {"startId", upper}, {"switch", false}});
    EXPECT_EQ(repo.rev("upper"), first);

    TestRepo wide(dir / "wide", {"--object-format=sha256"});
    const std::string tip = wide.commit_file("w.txt", "w\n", "wide");
    ASSERT_EQ(tip.size(), 64u);
    const std::string wide_id = open_in_registry(*state, wide.dir());
    ok("create_branch", {{"name", "w2"}, {"startId", tip}, {"switch", true}}, wide_id);
    EXPECT_EQ(line(wide.git({"symbolic-ref", "HEAD"})), "refs/heads/w2");
    ok("checkout_commit", {{"objectId", tip}}, wide_id);
    EXPECT_EQ(rows(wide_id).at(0).summary, "Checked out " + tip.substr(0, 7));
}
