// Fetch, pull, push, force push and remote listing through the command table, on real
// repositories: a bare "origin" reached over file://, a working clone and a second clone that
// plays the other people pushing to the same remote.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "operations/activity.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using Json = nlohmann::ordered_json;

namespace {

class Remotes : public ::testing::Test {
protected:
    Remotes() {
        TestRepo seed(dir / "seed");
        seed.commit_file("a.txt", "1\n", "first");
        origin = std::make_unique<TestRepo>(TestRepo::clone(seed, dir / "origin.git", {"--bare"}));
        work = std::make_unique<TestRepo>(TestRepo::clone(*origin, dir / "work"));
        other = std::make_unique<TestRepo>(TestRepo::clone(*origin, dir / "other"));
        id = open_in_registry(*state, work->dir());
    }

    CommandAnswer call(std::string_view name, nlohmann::json args) {
        args["repositoryId"] = id;
        return call_command(table, *state, name, args);
    }
    Json ok(std::string_view name, nlohmann::json args = nlohmann::json::object()) { return expect_result(call(name, std::move(args)), name); }
    AppError error(std::string_view name, nlohmann::json args = nlohmann::json::object()) { return expect_error(call(name, std::move(args)), name); }
    ActivityEntry last_activity() {
        auto rows = select_activity(state->database, id, 1).value();
        if (rows.empty()) throw std::runtime_error("no activity");
        return rows.front();
    }
    std::int64_t activity_count() {
        return count_rows(*state, "SELECT COUNT(*) FROM activity WHERE repository_id = ?1", {id});
    }
    // A commit on origin's main made from the other clone.
    std::string push_from_other(std::string_view path, std::string_view content) {
        other->git({"pull", "--quiet", "--ff-only"});
        const std::string commit = other->commit_file(path, content, "from other");
        other->git({"push", "--quiet", "origin", "main"});
        return commit;
    }

    TempDir dir;
    std::unique_ptr<AppState> state = memory_app_state();
    std::vector<CommandSpec> table = command_table();
    std::unique_ptr<TestRepo> origin, work, other;
    std::string id;
};

TEST_F(Remotes, ListsRemotesInGitsOrderWithRedactedUrls) {
    EXPECT_EQ(ok("list_remotes").dump(), R"([{"name":"origin","url":"file://)" + origin->dir().string() + R"("}])");
    work->git({"remote", "add", "secret", "https://user:hunter2@example.com/r.git"});
    work->git({"config", "remote.nourl.fetch", "+refs/heads/*:refs/remotes/nourl/*"});
    const Json remotes = ok("list_remotes");
    ASSERT_EQ(remotes.size(), 3u);
    std::string names;
    for (const auto& remote : remotes) names += remote["name"].get<std::string>() + "\n";
    EXPECT_EQ(names, work->git({"remote"}));
    for (const auto& remote : remotes) {
        if (remote["name"] == "nourl") EXPECT_EQ(remote["url"].get<std::string>() + "\n", work->git({"remote", "get-url", "nourl"}));
        if (remote["name"] == "secret") EXPECT_EQ(remote["url"], "https://[redacted]@example.com/r.git");
    }

    TestRepo bare_of_nothing(dir / "lonely");
    const std::string lonely = open_in_registry(*state, bare_of_nothing.dir());
    EXPECT_EQ(call_command(table, *state, "list_remotes", {{"repositoryId", lonely}}).result->dump(), "[]");
}

TEST_F(Remotes, FetchUpdatesRemoteTrackingRefsAndRecordsTheChanges) {
    const std::string theirs = push_from_other("b.txt", "b\n");
    const std::string before = work->rev("origin/main");
    EXPECT_EQ(ok("fetch", {{"remote", nullptr}, {"prune", false}}), nullptr);
    EXPECT_EQ(work->rev("origin/main"), theirs);
    auto row = last_activity();
    EXPECT_EQ(row.kind, "fetch");
    EXPECT_EQ(row.summary, "Fetched");
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    ASSERT_EQ(row.ref_changes.size(), 2u) << "origin/HEAD follows origin/main";
    EXPECT_EQ(row.ref_changes[1].name, "refs/remotes/origin/main");
    EXPECT_EQ(row.ref_changes[1].before, before);
    EXPECT_EQ(row.ref_changes[1].after, theirs);
    EXPECT_FALSE(row.checkpoint_id);

    // Pruning a branch that is gone on the remote, fetching one named remote.
    other->git({"push", "--quiet", "origin", "main:gone"});
    ok("fetch", {{"remote", "origin"}, {"prune", false}});
    other->git({"push", "--quiet", "origin", ":gone"});
    ok("fetch", {{"remote", "origin"}, {"prune", true}});
    EXPECT_EQ(last_activity().summary, "Fetched from origin");
    EXPECT_NE(work->git_result({"rev-parse", "--verify", "--quiet", "refs/remotes/origin/gone"}).status, 0);
}

TEST_F(Remotes, FetchRefusesUnknownRemotesAndClassifiesUnreachableOnes) {
    for (const char* name : {"nope", "", "--all"}) {
        auto e = error("fetch", {{"remote", name}, {"prune", false}});
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << name;
        EXPECT_EQ(e.message, std::string("There is no remote named ") + name + ".");
        EXPECT_EQ(last_activity().summary, std::string("Fetched from ") + name);
        EXPECT_EQ(last_activity().outcome, ActivityOutcome::Failed);
    }
    work->git({"remote", "set-url", "origin", (dir / "missing.git").string()});
    auto e = error("fetch", {{"remote", "origin"}, {"prune", false}});
    EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(e.message, "Git could not reach the remote.");
    EXPECT_EQ(e.recovery, std::vector<std::string>{"Check your network connection and the remote's address, then try again."});
    ASSERT_TRUE(e.detail);

    auto rejected = call("fetch", {{"remote", nullptr}});
    ASSERT_TRUE(rejected.rejection);
    EXPECT_EQ(*rejected.rejection, "command fetch missing required key prune");
}

TEST_F(Remotes, PullFastForwardsInEveryModeWhenOnlyBehind) {
    for (const char* mode : {"fastForwardOnly", "merge", "rebase"}) {
        const std::string theirs = push_from_other(std::string(mode) + ".txt", "x\n");
        EXPECT_EQ(ok("pull", {{"mode", mode}}).dump(), R"({"outcome":"fastForwarded","upstream":"origin/main"})") << mode;
        EXPECT_EQ(work->head(), theirs) << mode;
        auto row = last_activity();
        EXPECT_EQ(row.kind, "pull");
        EXPECT_TRUE(row.checkpoint_id) << "the branch moved, so the checkpoint stays";
    }
    EXPECT_EQ(last_activity().summary, "Pulled (rebase)");
    // Nothing new, or only local commits: up to date, no commit made, checkpoint discarded.
    EXPECT_EQ(ok("pull", {{"mode", "merge"}})["outcome"], "upToDate");
    const std::string mine = work->commit_file("mine.txt", "m\n", "mine");
    EXPECT_EQ(ok("pull", {{"mode", "merge"}})["outcome"], "upToDate");
    EXPECT_EQ(work->head(), mine);
    EXPECT_FALSE(last_activity().checkpoint_id);
    EXPECT_EQ(last_activity().summary, "Pulled (merge)");
}

TEST_F(Remotes, DivergedPullRefusesInFastForwardOnlyAndMergesOrRebasesOtherwise) {
    work->commit_file("mine1.txt", "1\n", "mine 1");
    work->commit_file("mine2.txt", "2\n", "mine 2");
    push_from_other("theirs.txt", "t\n");

    auto diverged = error("pull", {{"mode", "fastForwardOnly"}});
    EXPECT_EQ(diverged.kind, ErrorKind::Diverged);
    EXPECT_EQ(diverged.message, "main and origin/main have diverged: 2 commits only here, 1 only on origin/main.");
    EXPECT_EQ(diverged.recovery, std::vector<std::string>{"Choose whether to merge or rebase. Nothing was changed except the fetch."});
    EXPECT_EQ(last_activity().outcome, ActivityOutcome::Failed);

    // Untracked files do not stop a merge; a modified tracked file does.
    work->write("untracked.txt", "u\n");
    work->write("a.txt", "changed\n");
    auto dirty = error("pull", {{"mode", "merge"}});
    EXPECT_EQ(dirty.message, "You have uncommitted changes, so nothing was merged.");
    EXPECT_EQ(dirty.recovery, std::vector<std::string>{"Commit them first, then pull again."});
    work->git({"checkout", "--", "a.txt"});

    const std::string before = work->head();
    EXPECT_EQ(ok("pull", {{"mode", "merge"}}).dump(), R"({"outcome":"merged","upstream":"origin/main"})");
    EXPECT_EQ(work->git({"log", "-1", "--format=%s%n%P"}),
              "Merge remote-tracking branch 'origin/main'\n" + before + " " + work->rev("origin/main") + "\n");

    work->git({"reset", "--quiet", "--hard", before});
    EXPECT_EQ(ok("pull", {{"mode", "rebase"}})["outcome"], "rebased");
    EXPECT_EQ(work->rev("HEAD~2"), work->rev("origin/main"));
    EXPECT_EQ(work->git({"log", "-1", "--format=%P"}).find(' '), std::string::npos);

    auto unknown = call("pull", {{"mode", "squash"}});
    ASSERT_TRUE(unknown.rejection);
    EXPECT_NE(unknown.rejection->find("unknown variant `squash`"), std::string::npos) << *unknown.rejection;
}

TEST_F(Remotes, PullThatConflictsLeavesTheMergeStoppedAndKeepsTheCheckpoint) {
    work->commit_file("a.txt", "mine\n", "mine");
    push_from_other("a.txt", "theirs\n");
    EXPECT_EQ(ok("pull", {{"mode", "merge"}}).dump(), R"({"outcome":"conflicts","upstream":"origin/main"})");
    auto row = last_activity();
    EXPECT_EQ(row.outcome, ActivityOutcome::Stopped);
    EXPECT_TRUE(row.checkpoint_id);

    auto again = error("pull", {{"mode", "merge"}});
    EXPECT_EQ(again.message, "A merge is already in progress.");
    EXPECT_EQ(again.recovery, std::vector<std::string>{"Finish or abort it first."});
    work->git({"merge", "--abort"});

    EXPECT_EQ(ok("pull", {{"mode", "rebase"}})["outcome"], "conflicts");
    EXPECT_EQ(last_activity().outcome, ActivityOutcome::Stopped);
    work->git({"rebase", "--abort"});
}

TEST_F(Remotes, PullRefusalsWithoutUpstreamOrWithLocalChangesInTheWay) {
    // A fast-forward that would overwrite a local change.
    push_from_other("a.txt", "theirs\n");
    work->write("a.txt", "local edit\n");
    auto in_the_way = error("pull", {{"mode", "fastForwardOnly"}});
    EXPECT_EQ(in_the_way.message, "Your uncommitted changes are in the way, so nothing was pulled into the branch.");
    EXPECT_EQ(in_the_way.recovery.size(), 1u);
    EXPECT_TRUE(in_the_way.detail);
    work->git({"checkout", "--", "a.txt"});

    work->git({"switch", "--quiet", "-c", "lonely"});
    auto none = error("pull", {{"mode", "merge"}});
    EXPECT_EQ(none.kind, ErrorKind::NoUpstream);
    EXPECT_EQ(none.message, "lonely has no upstream branch to pull from.");

    // A local upstream is not fetched; the display name is the branch's short name.
    work->git({"switch", "--quiet", "-c", "develop", "main"});
    work->git({"switch", "--quiet", "-c", "feature"});
    work->git({"branch", "--quiet", "--set-upstream-to=develop"});
    work->commit_file("f.txt", "f\n", "feature");
    work->switch_to("develop");
    work->commit_file("d.txt", "d\n", "develop");
    work->switch_to("feature");
    EXPECT_EQ(ok("pull", {{"mode", "merge"}}).dump(), R"({"outcome":"merged","upstream":"develop"})");
    EXPECT_EQ(work->git({"log", "-1", "--format=%s"}), "Merge remote-tracking branch 'develop'\n");

    work->git({"checkout", "--quiet", "--detach"});
    EXPECT_EQ(error("pull", {{"mode", "merge"}}).message, "HEAD is not on a branch, so there is nothing to pull into or push.");
}

TEST_F(Remotes, PullNeverStashesEvenWhenTheUsersConfigurationAsksGitTo) {
    write_file(dir / "global.gitconfig", "[merge]\n\tautoStash = true\n[rebase]\n\tautoStash = true\n");
    ScopedEnv global("GIT_CONFIG_GLOBAL", (dir / "global.gitconfig").string());
    push_from_other("a.txt", "theirs\n");
    const std::string edit = "my edit, not committed\n";
    const std::string before = work->head();

    // Only behind: the fast-forward of every mode. Diverged: the merge (which refuses by itself)
    // and the rebase.
    for (const char* mode : {"fastForwardOnly", "merge", "rebase"}) {
        work->write("a.txt", edit);
        auto in_the_way = error("pull", {{"mode", mode}});
        EXPECT_EQ(in_the_way.message, "Your uncommitted changes are in the way, so nothing was pulled into the branch.")
            << mode;
        EXPECT_EQ(read_file(work->dir() / "a.txt"), edit) << mode;
        EXPECT_EQ(work->git({"stash", "list"}), "") << mode;
        EXPECT_EQ(work->head(), before) << mode;
    }

    work->git({"checkout", "--", "a.txt"});
    const std::string mine = work->commit_file("b.txt", "b\n", "mine");
    for (const char* mode : {"merge", "rebase"}) {
        work->write("a.txt", edit);
        auto refused = error("pull", {{"mode", mode}});
        EXPECT_EQ(work->head(), mine) << mode << ": " << refused.message;
        EXPECT_EQ(read_file(work->dir() / "a.txt"), edit) << mode;
        EXPECT_EQ(work->git({"stash", "list"}), "") << mode;
    }
}

TEST_F(Remotes, PushToUpstreamNewUpstreamAndUpToDate) {
    const std::string mine = work->commit_file("b.txt", "b\n", "mine");
    EXPECT_EQ(ok("push", {{"target", nullptr}}).dump(), R"({"destination":"origin/main","upToDate":false})");
    EXPECT_EQ(origin->rev("main"), mine);
    auto row = last_activity();
    EXPECT_EQ(row.kind, "push");
    EXPECT_EQ(row.summary, "Pushed");
    ASSERT_EQ(row.ref_changes.size(), 2u);
    EXPECT_EQ(row.ref_changes[1].name, "refs/remotes/origin/main");
    EXPECT_EQ(row.ref_changes[1].after, mine);
    EXPECT_EQ(ok("push", nlohmann::json::object()).dump(), R"({"destination":"origin/main","upToDate":true})");

    work->git({"switch", "--quiet", "-c", "topic"});
    auto unpushed = error("push", {{"target", nullptr}});
    EXPECT_EQ(unpushed.kind, ErrorKind::NoUpstream);
    EXPECT_EQ(unpushed.message, "topic has not been pushed yet.");
    EXPECT_EQ(unpushed.recovery, std::vector<std::string>{"Choose a remote and a branch name to push to."});

    EXPECT_EQ(ok("push", {{"target", {{"remote", "origin"}, {"branch", "shared-topic"}}}}).dump(),
              R"({"destination":"origin/shared-topic","upToDate":false})");
    EXPECT_EQ(last_activity().summary, "Pushed to origin");
    work->commit_file("c.txt", "c\n", "more");
    EXPECT_EQ(ok("push", {{"target", nullptr}})["destination"], "origin/shared-topic");
    EXPECT_EQ(origin->rev("shared-topic"), work->head());
    // The array form of the target.
    EXPECT_EQ(ok("push", {{"target", {"origin", "array-topic"}}})["destination"], "origin/array-topic");
}

TEST_F(Remotes, PushRefusals) {
    struct Case {
        nlohmann::json target;
        ErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases{
        {{{"remote", "nope"}, {"branch", "x"}}, ErrorKind::InvalidInput, "There is no remote named nope."},
        {{{"remote", "-origin"}, {"branch", "x"}}, ErrorKind::InvalidInput, "There is no remote named -origin."},
        {{{"remote", "origin"}, {"branch", "-x"}}, ErrorKind::InvalidInput, "That is not a valid branch name."},
        {{{"remote", "origin"}, {"branch", "a..b"}}, ErrorKind::InvalidInput, "That is not a valid branch name."},
    };
    for (const auto& c : cases) {
        auto e = error("push", {{"target", c.target}});
        EXPECT_EQ(e.kind, c.kind) << c.target.dump();
        EXPECT_EQ(e.message, c.message) << c.target.dump();
    }
    for (const nlohmann::json& bad : {nlohmann::json(5), nlohmann::json{{"remote", "origin"}}, nlohmann::json{"origin"}}) {
        auto rejected = call("push", {{"target", bad}});
        ASSERT_TRUE(rejected.rejection) << bad.dump();
        EXPECT_EQ(rejected.rejection->rfind("invalid args `target` for command `push`", 0), 0u) << *rejected.rejection;
    }
    EXPECT_NE(call("push", {{"target", 5}}).rejection->find("struct PushTarget"), std::string::npos);

    // A local upstream has no remote to push to.
    work->git({"switch", "--quiet", "-c", "feature"});
    work->git({"branch", "--quiet", "--set-upstream-to=main"});
    EXPECT_EQ(error("push", {{"target", nullptr}}).message,
              "The upstream of this branch is another local branch, so there is no remote to push to.");
}

TEST_F(Remotes, PushRejectedWhenTheRemoteHasCommitsTheBranchLacks) {
    push_from_other("theirs.txt", "t\n");
    work->commit_file("mine.txt", "m\n", "mine");
    auto rejected = error("push", {{"target", nullptr}});
    EXPECT_EQ(rejected.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(rejected.message, "origin/main has commits that your branch does not have, so the push was rejected.");
    EXPECT_NE(rejected.message.find("push was rejected"), std::string::npos);
    ASSERT_EQ(rejected.recovery.size(), 1u);
    ASSERT_TRUE(rejected.detail);
    EXPECT_NE(rejected.detail->find("[rejected]"), std::string::npos) << *rejected.detail;
    EXPECT_EQ(last_activity().outcome, ActivityOutcome::Failed);

    // A hook on the remote that refuses everything.
    write_file(origin->dir() / "hooks/pre-receive", "#!/bin/sh\necho protected branch >&2\nexit 1\n");
    set_executable(origin->dir() / "hooks/pre-receive");
    work->git({"switch", "--quiet", "-c", "topic"});
    auto refused = error("push", {{"target", {{"remote", "origin"}, {"branch", "topic"}}}});
    EXPECT_EQ(refused.message, "The remote rejected the push.");
    EXPECT_NE(refused.detail.value_or("").find("protected branch"), std::string::npos);

    work->switch_to("main");
    work->git({"remote", "set-url", "origin", (dir / "missing.git").string()});
    EXPECT_EQ(error("push", {{"target", nullptr}}).message, "Git could not reach the remote.");
}

TEST_F(Remotes, ForcePushPlanAndLease) {
    const std::string old_tip = push_from_other("theirs.txt", "t\n");
    ok("fetch", {{"remote", "origin"}, {"prune", false}});
    work->commit_file("mine.txt", "m\n", "mine");

    const Json plan = ok("get_force_push_plan");
    EXPECT_EQ(plan.dump(), R"({"branch":"main","destination":"origin/main","remoteTip":")" + old_tip +
                               R"(","dropping":[{"id":")" + old_tip + R"(","subject":"from other"}],"droppingTotal":1,"addingTotal":1})");
    const auto rows_before = activity_count();

    // Someone pushes again after our fetch: the lease refuses, nothing is overwritten.
    const std::string newer = push_from_other("again.txt", "a\n");
    auto stale = error("force_push", {{"expected", old_tip}});
    EXPECT_EQ(stale.message, "origin/main changed since you last fetched, so nothing was overwritten.");
    EXPECT_EQ(origin->rev("main"), newer);
    EXPECT_EQ(activity_count(), rows_before + 1);

    // Upper-case hex passes the check; a malformed id does not (and is recorded).
    std::string upper = newer;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ok("fetch", {{"remote", "origin"}, {"prune", false}});
    EXPECT_EQ(error("force_push", {{"expected", "abc"}}).message, "Invalid object id.");
    EXPECT_EQ(last_activity().outcome, ActivityOutcome::Failed);

    EXPECT_EQ(ok("force_push", {{"expected", upper}}).dump(), R"({"destination":"origin/main","upToDate":false})");
    EXPECT_EQ(origin->rev("main"), work->head());
    auto row = last_activity();
    EXPECT_EQ(row.kind, "forcePush");
    EXPECT_EQ(row.summary, "Force-pushed main to origin/main");
    ASSERT_TRUE(row.checkpoint_id);
    EXPECT_EQ(work->rev("refs/tessellary/checkpoints/" + *row.checkpoint_id), newer);

    // Forcing what the remote already has: up to date, the checkpoint is discarded.
    EXPECT_EQ(ok("force_push", {{"expected", work->head()}})["upToDate"], true);
    EXPECT_FALSE(last_activity().checkpoint_id);
}

TEST_F(Remotes, ForcePushPlanOfABranchNeverPushedAndTheListLimit) {
    // Upstream remote configured, remote-tracking ref missing.
    work->git({"switch", "--quiet", "-c", "fresh"});
    work->commit_file("f.txt", "f\n", "fresh");
    work->git({"config", "branch.fresh.remote", "origin"});
    work->git({"config", "branch.fresh.merge", "refs/heads/fresh"});
    EXPECT_EQ(ok("get_force_push_plan").dump(),
              R"({"branch":"fresh","destination":"origin/fresh","remoteTip":null,"dropping":[],"droppingTotal":0,"addingTotal":2})");
    EXPECT_EQ(ok("force_push", {{"expected", nullptr}})["destination"], "origin/fresh");
    EXPECT_FALSE(last_activity().checkpoint_id);
    EXPECT_EQ(origin->rev("fresh"), work->head());
    // With the lease's empty value a second forced push is refused: the branch now exists.
    work->git({"update-ref", "-d", "refs/remotes/origin/fresh"});
    work->commit_file("g.txt", "g\n", "more");
    EXPECT_EQ(error("force_push", {{"expected", nullptr}}).message,
              "origin/fresh changed since you last fetched, so nothing was overwritten.");

    // 120 commits on the remote that a rewritten branch lacks.
    work->switch_to("main");
    other->git({"pull", "--quiet", "--ff-only"});
    for (int i = 0; i < 120; ++i) other->commit("c" + std::to_string(i));
    other->git({"push", "--quiet", "origin", "main"});
    ok("fetch", {{"remote", "origin"}, {"prune", false}});
    const Json plan = ok("get_force_push_plan");
    EXPECT_EQ(plan["dropping"].size(), 50u);
    EXPECT_EQ(plan["dropping"][0]["subject"], "c119");
    EXPECT_EQ(plan["droppingTotal"], 120);
    EXPECT_EQ(plan["addingTotal"], 0);

    work->git({"checkout", "--quiet", "--detach"});
    auto detached = call("force_push", {{"expected", nullptr}});
    ASSERT_TRUE(detached.error);
    EXPECT_EQ(detached.error->message, "HEAD is not on a branch, so there is nothing to pull into or push.");
}

}  // namespace
