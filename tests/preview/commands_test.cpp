// preview_operation and execute_operation through the command table on real repositories: merge,
// rebase, cherry-pick and squash previews with their blockers and warnings, the sandbox leaving the
// real repository untouched, version gates with injected numbers, and previewed execution.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/command_table.hpp"
#include "core/commands.hpp"
#include "operations/activity.hpp"
#include "preview/builder.hpp"
#include "preview/store.hpp"
#include "core/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using Json = nlohmann::ordered_json;

namespace {

// Lets a test talk to the app as a frontend would, by command name and JSON arguments, on top of
// an application state built by memory_app_state. The member order matters: state is a reference
// bound to *owned, so owned has to be initialised before it.
struct App {
    std::unique_ptr<AppState> owned = memory_app_state();
    AppState& state = *owned;
    std::vector<CommandSpec> table = command_table();

    // Hands back the raw answer, which carries a result, an error or a rejection. Tests that look
    // at the failure itself use this one; ok and error unwrap the answer for the kind a test
    // expects.
    CommandAnswer call(std::string_view name, const nlohmann::json& args) { return call_command(table, state, name, args); }

    Json ok(std::string_view name, const nlohmann::json& args) { return expect_result(call(name, args), name); }
    AppError error(std::string_view name, const nlohmann::json& args) { return expect_error(call(name, args), name); }
    // The returned JSON is what the tests inspect field by field, and its "id" is what execute
    // needs later.
    Json preview(const std::string& id, const nlohmann::json& operation) {
        return ok("preview_operation", {{"repositoryId", id}, {"operation", operation}});
    }
    AppError preview_error(const std::string& id, const nlohmann::json& operation) {
        return error("preview_operation", {{"repositoryId", id}, {"operation", operation}});
    }
    // Sends the id of the preview and not the operation, so what runs is decided by what the state
    // stored when the preview was made. The raw answer is returned because callers check refusals
    // as well as successes.
    CommandAnswer execute(const std::string& id, const Json& preview) {
        return call("execute_operation", {{"repositoryId", id}, {"previewId", preview["id"].get<std::string>()}});
    }
};

// The two names have different forms: source is a full ref name or a commit id, while target is
// the short name of a local branch. A short source such as "main" is refused, as a later test
// checks.
nlohmann::json merge_op(std::string source, std::string target, bool no_ff = false) {
    return {{"kind", "merge"}, {"source", std::move(source)}, {"target", std::move(target)}, {"noFastForward", no_ff}};
}
// As with a merge, the branch that moves is given by its short name and the other side by its full
// ref.
nlohmann::json rebase_op(std::string branch, std::string onto) {
    return {{"kind", "rebase"}, {"branch", std::move(branch)}, {"onto", std::move(onto)}};
}
// The commits may come in any order and with repeats; the preview sorts them and drops the
// repeats.
nlohmann::json pick_op(std::vector<std::string> commits, std::string target) {
    return {{"kind", "cherryPick"}, {"commits", std::move(commits)}, {"target", std::move(target)}};
}
// The base is a full commit id and is itself left out of the squash: the commits above it, up to
// the tip of the branch, are combined.
nlohmann::json squash_op(std::string branch, std::string base, std::string message) {
    return {{"kind", "squash"}, {"branch", std::move(branch)}, {"base", std::move(base)}, {"message", std::move(message)}};
}

// Everything of the real repository a preview must leave alone: refs, HEAD, index, config, objects.
std::string repository_footprint(TestRepo& repo) {
    // Git is asked instead of reading the ref files, so loose and packed refs are listed alike.
    std::string out = repo.git({"for-each-ref", "--format=%(refname) %(objectname)"});
    const fs::path git_dir = repo.dir() / ".git";
    // The index is compared by its content, so even refreshed file times inside it would count as
    // a change.
    out += read_file(git_dir / "HEAD") + read_file(git_dir / "index") + read_file(git_dir / "config");
    std::vector<std::string> objects;
    // Names are enough here: an object's path comes from the hash of its content, so a newly
    // written object shows up as a new path.
    for (const auto& entry : fs::recursive_directory_iterator(git_dir / "objects")) objects.push_back(entry.path().string());
    // Directory iteration has no defined order, so without sorting two footprints of the same
    // repository could differ.
    std::sort(objects.begin(), objects.end());
    for (const auto& name : objects) out += name + "\n";
    return out;
}

// Keeps the order of the list, so a test can check which proposed commit has which state.
std::vector<std::string> states_of(const Json& nodes) {
    std::vector<std::string> states;
    for (const auto& node : nodes) states.push_back(node["state"]);
    return states;
}

// Fails with an exception when the value is null or not a list of strings, so a missing list
// cannot pass for an empty one.
std::vector<std::string> texts(const Json& list) { return list.get<std::vector<std::string>>(); }

// Fills in the version alone, which is what the gates compare. This lets a test pretend to run an
// older Git than the one installed.
GitInfo git_info_of(std::uint32_t major, std::uint32_t minor) {
    GitInfo info;
    info.version = {major, minor, 0};
    return info;
}

}  // namespace

// Both branches gain a commit after base, so a fast-forward is impossible and a merge commit has
// to be proposed.
TEST(MergePreview, CleanMergeIsSimulatedAndStoredWithoutTouchingTheRepository) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string base = repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    const std::string topic = repo.commit_file("g.txt", "g\n", "add g");
    repo.switch_to("main");
    const std::string main = repo.commit_file("h.txt", "h\n", "add h");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());
    // Taken after the repository is opened, so that whatever opening it writes is not blamed on
    // the preview.
    const std::string before = repository_footprint(repo);

    const Json preview = app.preview(id, merge_op("refs/heads/topic", "main"));
    EXPECT_EQ(repository_footprint(repo), before);
    EXPECT_EQ(preview["title"], "Merge topic into main");
    EXPECT_EQ(preview["confidence"], "sandboxVerified");
    EXPECT_EQ(preview["affectedRefs"], Json::array({"refs/heads/main"}));
    EXPECT_EQ(preview["mergeBase"], base);
    // An empty array means that the merge was tried and had no conflicts. Where conflicts could
    // not be predicted the field is null instead, so the two must not be mixed up.
    EXPECT_EQ(preview["conflicts"], Json::array());
    // Changes are counted against the tip of the target. main already has h.txt, so g.txt is the
    // one file the merge adds to it.
    EXPECT_EQ(preview["changedFiles"].dump(), R"([{"path":"g.txt","status":"A"}])");
    EXPECT_EQ(preview["changedFilesTotal"], 1);
    EXPECT_TRUE(preview["resultTree"].is_string());
    EXPECT_EQ(preview["mayRequireNonFastForwardPush"], false);
    EXPECT_EQ(preview["switchesBranch"], false);
    EXPECT_EQ(preview["warnings"], Json::array());
    EXPECT_EQ(preview["blockers"], Json::array());
    EXPECT_EQ(preview["executable"], true);
    // The request comes back unchanged. Comparing the dumped text also checks the order of the
    // keys, which ordered_json keeps.
    EXPECT_EQ(preview["operation"].dump(), R"({"kind":"merge","source":"refs/heads/topic","target":"main","noFastForward":false})");
    const Json& graph = preview["proposedGraph"];
    // The order is the target's own commits, then the source's, then the merge base: here one, one
    // and one.
    ASSERT_EQ(graph["commits"].size(), 3u);
    EXPECT_EQ(graph["commits"][0]["id"], main);
    EXPECT_EQ(graph["commits"][1]["id"], topic);
    EXPECT_EQ(graph["commits"][2]["id"], base);
    // A commit that does not exist yet gets the placeholder id "preview:0", which refMoves uses to
    // name its destination. The target's tip is the first parent, as in a real merge.
    EXPECT_EQ(graph["created"].dump(), R"([{"id":"preview:0","parents":[")" + main + R"(",")" + topic +
                                           R"("],"subject":"Merge branch 'topic'","author":"","state":"created"}])");
    EXPECT_EQ(graph["refMoves"].dump(), R"([{"name":"refs/heads/main","from":")" + main + R"(","to":"preview:0"}])");
    EXPECT_EQ(preview["snapshotId"].get<std::string>().size(), 16u);

    auto stored = app.state.previews.lock();
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front()->preview.id, preview["id"]);
    EXPECT_EQ(stored->front()->preview.plan.merge_message, "Merge branch 'topic'");
    // Taking the lock succeeds only if the preview command has released it. The test then holds
    // the lock itself and has to give it back.
    EXPECT_TRUE(app.state.operation_lock.try_lock());
    app.state.operation_lock.unlock();
}

// Compares the prediction with a real merge in a clone whose history is cut off. The cut lies at
// the merge base, so the base can still be found although its parent is missing.
TEST(MergePreview, AShallowCloneIsSimulatedAsGitMergesIt) {
    TempDir dir;
    TestRepo origin(dir / "origin");
    // This extra commit below base is what a depth of 2 cuts away: main keeps "add h" and base,
    // topic keeps "add g" and base.
    origin.commit_file("f.txt", "root\n", "root");
    const std::string base = origin.commit_file("f.txt", "base\n", "base");
    origin.branch("topic");
    origin.switch_to("topic");
    origin.commit_file("g.txt", "g\n", "add g");
    origin.switch_to("main");
    origin.commit_file("h.txt", "h\n", "add h");
    // Two commits of each branch: `base` is grafted, its parent is not there.
    TestRepo repo = TestRepo::clone(origin, dir / "shallow", {"--depth=2", "--no-single-branch"});
    // The clone has topic just as a remote-tracking branch, and the preview below names the local
    // branch.
    repo.git({"branch", "--quiet", "topic", "origin/topic"});
    // Git ignores --depth when it clones from a plain local path, so the test makes sure that the
    // clone really is shallow before it relies on it.
    ASSERT_EQ(repo.git({"rev-parse", "--is-shallow-repository"}), "true\n");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, merge_op("refs/heads/topic", "main"));
    EXPECT_EQ(preview["confidence"], "sandboxVerified");
    EXPECT_EQ(preview["mergeBase"], base);
    EXPECT_EQ(preview["warnings"],
              Json::array({"The repository has shallow history, so older commits are missing from the preview."}));
    EXPECT_EQ(preview["changedFiles"].dump(), R"([{"path":"g.txt","status":"A"}])");
    EXPECT_EQ(preview["executable"], true);

    // Runs after the preview so that it cannot influence it. Trees are compared and not commits,
    // because a commit id also depends on its author and time.
    repo.git({"merge", "--quiet", "--no-edit", "topic"});
    EXPECT_EQ(preview["resultTree"], repo.rev("HEAD^{tree}"));
}

// One merge yields two kinds of conflict: f.txt is edited differently on both sides, while
// gone.txt is edited on other and removed on main.
TEST(MergePreview, ConflictsCarryGitsKindsAndPaths) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.write("gone.txt", "1\n2\n3\n");
    repo.git({"add", "gone.txt"});
    repo.commit_file("f.txt", "base\n", "base");
    repo.git({"switch", "--quiet", "-c", "other"});
    repo.commit_file("gone.txt", "changed\n", "change gone");
    repo.commit_file("f.txt", "theirs\n", "theirs");
    repo.switch_to("main");
    repo.git({"rm", "--quiet", "gone.txt"});
    repo.commit("remove gone");
    repo.commit_file("f.txt", "ours\n", "ours");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());
    const std::string before = repository_footprint(repo);

    const Json preview = app.preview(id, merge_op("refs/heads/other", "main"));
    EXPECT_EQ(repository_footprint(repo), before);
    EXPECT_EQ(preview["confidence"], "sandboxVerified");
    // Conflicts are a prediction and not a blocker: the merge may still be run and would stop for
    // the user to resolve them.
    EXPECT_EQ(preview["executable"], true);
    ASSERT_EQ(preview["conflicts"].size(), 2u) << preview["conflicts"].dump();
    EXPECT_EQ(preview["conflicts"][0].dump(),
              R"({"paths":["f.txt"],"kind":"contents","message":"CONFLICT (content): Merge conflict in f.txt"})");
    // Conflicts come in path order here, f.txt before gone.txt.
    EXPECT_EQ(preview["conflicts"][1]["kind"], "modify/delete");
    EXPECT_EQ(preview["conflicts"][1]["paths"], Json::array({"gone.txt"}));
    EXPECT_EQ(preview["proposedGraph"]["created"][0]["state"], "conflicted");
    // Files are compared with the tree that holds the conflict markers.
    EXPECT_EQ(preview["changedFiles"].dump(), R"([{"path":"f.txt","status":"M"},{"path":"gone.txt","status":"A"}])");
}

// Walks one repository through the outcomes of a merge request. The order matters: each step adds
// branches, settings or edits that the later previews build on, and the count near the end covers
// them all.
TEST(MergePreview, FastForwardsNothingToDoUnrelatedHistoriesAndBlockers) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string base = repo.commit_file("f.txt", "base\n", "base");
    repo.branch("ahead");
    repo.switch_to("ahead");
    const std::string ahead = repo.commit_file("g.txt", "g\n", "g");
    // An orphan branch starts without a parent, so its commit shares no ancestor with main.
    repo.git({"switch", "--quiet", "--orphan", "lonely"});
    repo.commit_file("x.txt", "x\n", "lonely");
    repo.switch_to("main");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    Json ff = app.preview(id, merge_op("refs/heads/ahead", "main"));
    EXPECT_EQ(ff["title"], "Fast-forward main to ahead");
    // Nothing has to be simulated when the target just moves to a commit that exists already. That
    // is why refMoves holds a real commit id here and no placeholder, and why the list of created
    // commits is empty.
    EXPECT_EQ(ff["confidence"], "exact");
    EXPECT_EQ(ff["proposedGraph"]["created"], Json::array());
    EXPECT_EQ(ff["proposedGraph"]["refMoves"].dump(), R"([{"name":"refs/heads/main","from":")" + base + R"(","to":")" + ahead + R"("}])");
    EXPECT_EQ(ff["changedFiles"].dump(), R"([{"path":"g.txt","status":"A"}])");
    EXPECT_EQ(ff["executable"], true);

    // The same two commits as before, but noFastForward asks for a merge commit, so it has to be
    // simulated after all. The source is a bare commit id here: the title shortens it to seven
    // characters, while the commit subject keeps it whole.
    Json no_ff = app.preview(id, merge_op(ahead, "main", true));
    EXPECT_EQ(no_ff["title"], "Merge " + ahead.substr(0, 7) + " into main");
    EXPECT_EQ(no_ff["proposedGraph"]["created"][0]["subject"], "Merge commit '" + ahead + "'");
    EXPECT_EQ(no_ff["confidence"], "sandboxVerified");

    // The sides are swapped: ahead was made on top of main, so main has nothing new to offer. The
    // answer follows from the history alone, hence "exact" together with a blocker.
    Json nothing = app.preview(id, merge_op("refs/heads/main", "ahead"));
    EXPECT_EQ(nothing["confidence"], "exact");
    EXPECT_EQ(nothing["conflicts"], Json::array());
    EXPECT_EQ(nothing["changedFiles"], Json::array());
    EXPECT_EQ(nothing["changedFilesTotal"], 0);
    EXPECT_EQ(texts(nothing["blockers"]), std::vector<std::string>{"ahead already contains main. There is nothing to merge."});
    // The two commits are the tip of ahead and the base; main adds none, since its tip is the
    // base.
    EXPECT_EQ(nothing["proposedGraph"]["commits"].size(), 2u);
    EXPECT_EQ(nothing["executable"], false);
    // A blocker leaves out the switching warning.
    EXPECT_EQ(nothing["switchesBranch"], true);
    EXPECT_EQ(nothing["warnings"], Json::array());

    Json unrelated = app.preview(id, merge_op("refs/heads/lonely", "main"));
    EXPECT_EQ(unrelated["confidence"], "unsupported");
    EXPECT_EQ(texts(unrelated["blockers"]), std::vector<std::string>{
        "main and lonely have no history in common. Merging unrelated histories is not supported here."});
    // With no common ancestor there is nothing to draw the two sides against, so the graph is null
    // and not an empty one.
    EXPECT_TRUE(unrelated["proposedGraph"].is_null());
    EXPECT_EQ(unrelated["executable"], false);

    // Into a branch that is not checked out, with a merge driver configured and a tracked change.
    repo.git({"config", "merge.ours.driver", "true"});
    Json other = app.preview(id, merge_op("refs/heads/main", "lonely"));
    EXPECT_EQ(other["switchesBranch"], true);
    // side starts at main and gets its own commit, so side and ahead have diverged from base and
    // merging them needs a real merge. Otherwise the merge driver would not matter.
    repo.git({"switch", "--quiet", "--create", "side"});
    repo.commit_file("s.txt", "s\n", "side");
    repo.switch_to("main");
    Json driven = app.preview(id, merge_op("refs/heads/side", "ahead"));
    EXPECT_EQ(driven["confidence"], "structural");
    // Null says that conflicts are unknown, because the merge was not simulated. An empty array
    // here would wrongly promise a clean merge.
    EXPECT_TRUE(driven["conflicts"].is_null());
    EXPECT_EQ(texts(driven["warnings"]), (std::vector<std::string>{
        "Conflicts are not predicted: a custom merge driver is configured, and previews never run one.",
        "Running this first switches your working tree to ahead."}));
    // A missing prediction lowers the confidence but does not stop the user from running the
    // merge.
    EXPECT_EQ(driven["executable"], true);
    // Without a simulation the merge commit is drawn from the history alone and carries the plain
    // state, which does not promise that it will be free of conflicts.
    EXPECT_EQ(driven["proposedGraph"]["created"][0]["state"], "created");
    repo.write("f.txt", "edited\n");
    repo.write("untracked.txt", "u\n");
    Json dirty = app.preview(id, merge_op("refs/heads/side", "ahead"));
    EXPECT_EQ(texts(dirty["blockers"]), std::vector<std::string>{
        "You have uncommitted changes. Commit them first: previews and checkpoints cover committed work only."});

    // Refusals of the request itself.
    EXPECT_EQ(app.preview_error(id, merge_op("main", "ahead")).message, "Choose a branch, tag or commit.");
    EXPECT_EQ(app.preview_error(id, merge_op("refs/heads/side", "nope")).message, "There is no local branch named nope.");
    // The seven are ff, no_ff, nothing, unrelated, other, driven and dirty. Previews with blockers
    // are stored like the others; a request that ends in an error is not.
    EXPECT_EQ(app.state.previews.lock()->size(), 7u);  // failed builds stored nothing
    EXPECT_TRUE(app.state.operation_lock.try_lock());  // and released the lock
    app.state.operation_lock.unlock();
    // A field missing from the arguments gives a rejection, which is separate from the error of a
    // command that ran and refused.
    auto rejected = app.call("preview_operation", {{"repositoryId", id}, {"operation", {{"kind", "squash"}, {"branch", "main"}, {"base", base}}}});
    ASSERT_TRUE(rejected.rejection);
    EXPECT_EQ(*rejected.rejection, "invalid args `operation` for command `preview_operation`: missing field `message`");
}

// The three fields are the full ref, the commit and the short name. The kind of ref chooses the
// wording, and the target is named for develop but left out for main and master.
TEST(MergePreview, DefaultMessagesFollowGitsWording) {
    EXPECT_EQ(default_merge_message({"refs/remotes/origin/topic", "x", "origin/topic"}, "develop"),
              "Merge remote-tracking branch 'origin/topic' into develop");
    EXPECT_EQ(default_merge_message({"refs/heads/topic", "x", "topic"}, "main"), "Merge branch 'topic'");
    EXPECT_EQ(default_merge_message({"refs/tags/v1", "x", "v1"}, "master"), "Merge tag 'v1'");
}

// topic holds four commits with one of each fate: first replays cleanly, picked is already
// upstream, second conflicts, and third comes after the conflict and is not reached.
TEST(RebasePreview, ReplaysUntilTheConflictInTheMiddle) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    const std::string first = repo.commit_file("a.txt", "a\n", "first");
    const std::string picked = repo.commit_file("p.txt", "p\n", "picked upstream");
    const std::string second = repo.commit_file("f.txt", "topic\n", "second");
    const std::string third = repo.commit_file("c.txt", "c\n", "third");
    repo.switch_to("main");
    // Puts the same change on main under another commit, which lets the rebase skip it on topic.
    repo.git({"cherry-pick", picked});
    // Both sides now change the line of f.txt that base wrote, so second cannot be replayed
    // cleanly.
    const std::string main = repo.commit_file("f.txt", "main\n", "main change");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());
    const std::string before = repository_footprint(repo);

    const Json preview = app.preview(id, rebase_op("topic", "refs/heads/main"));
    EXPECT_EQ(repository_footprint(repo), before);
    EXPECT_EQ(preview["title"], "Rebase topic onto main");
    EXPECT_EQ(preview["confidence"], "sandboxVerified");
    // Listed oldest first, the order in which they are replayed. The skipped commit is not among
    // them.
    EXPECT_EQ(texts(preview["rewrittenCommits"]), (std::vector<std::string>{first, second, third}));
    EXPECT_EQ(preview["dropped"].dump(), R"([{"id":")" + picked +
                                             R"(","subject":"picked upstream","reason":"The same change is already in main, so Git skips it."}])");
    ASSERT_EQ(preview["conflicts"].size(), 1u);
    // A replay conflict names the commit that caused it, which a merge conflict has no need for.
    EXPECT_EQ(preview["conflicts"][0]["commit"], second);
    EXPECT_EQ(preview["conflicts"][0]["paths"], Json::array({"f.txt"}));
    const Json& created = preview["proposedGraph"]["created"];
    // Proposed commits are listed newest first: third is pending because the replay stopped before
    // it, second is conflicted, and first was created.
    EXPECT_EQ(states_of(created), (std::vector<std::string>{"pending", "conflicted", "created"}));
    // The oldest replayed commit, last in the list, is the one that sits directly on the tip of
    // main.
    EXPECT_EQ(created[2]["parents"], Json::array({main}));
    EXPECT_EQ(created[0]["replaces"], third);
    // Three commits are replayed, numbered from 0, so the branch would end at preview:2, the copy
    // of third.
    EXPECT_EQ(preview["proposedGraph"]["refMoves"][0]["to"], "preview:2");
    // The old commits that topic leaves behind, newest first. The skipped one is included, since
    // the new branch does not contain it either.
    EXPECT_EQ(texts(preview["proposedGraph"]["abandoned"]), (std::vector<std::string>{third, second, picked, first}));
    // The replay did not get to the end, so there is no final tree, and without one no list of
    // changed files.
    EXPECT_TRUE(preview["resultTree"].is_null());
    EXPECT_TRUE(preview["changedFiles"].is_null());
    // topic has no remote-tracking branch here, so rewriting it does not clash with anything
    // pushed. Another test adds such a ref and expects true.
    EXPECT_EQ(preview["mayRequireNonFastForwardPush"], false);
    EXPECT_EQ(texts(preview["warnings"]), std::vector<std::string>{"Running this first switches your working tree to topic."});
    EXPECT_EQ(preview["executable"], true);

    // Rebasing a branch onto itself is the simplest case of one that is already based on its
    // target.
    const Json based = app.preview(id, rebase_op("main", "refs/heads/main"));
    EXPECT_EQ(based["confidence"], "exact");
    EXPECT_EQ(based["conflicts"], Json::array());
    EXPECT_EQ(texts(based["blockers"]), std::vector<std::string>{"main is already based on main. There is nothing to rebase."});
    EXPECT_LE(based["proposedGraph"]["commits"].size(), 5u);
}

// Calls build_preview directly and not through the command table, because that is where the Git
// version can be passed in. The repository is the same for each call, so the differences come from
// the version and the operation.
TEST(RebasePreview, VersionGatesWithInjectedNumbers) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    const std::string mine = repo.commit_file("a.txt", "a\n", "mine");
    repo.switch_to("main");
    const std::string main = repo.commit_file("b.txt", "b\n", "main");
    const Repository repository = describe_repository(repo);
    // There are two thresholds: simulating a merge needs 2.40, and replaying commits needs 2.45.
    const std::string too_old_replay =
        "Conflicts are not predicted: Git 2.44 is too old to simulate a rebase or cherry-pick (2.45 or newer is needed).";
    const std::string too_old_merge =
        "Conflicts are not predicted: Git 2.39 is too old to simulate merges (2.40 or newer is needed).";

    // Git 2.44 lies between the two thresholds: new enough for merges, too old for a replay.
    auto rebase44 = build_preview(repository, "r", RebaseOperation{"topic", "refs/heads/main"}, git_info_of(2, 44)).value();
    EXPECT_EQ(rebase44.confidence, PreviewConfidence::Structural);
    EXPECT_FALSE(rebase44.conflicts);
    // The reason comes first in the list. The rebase also has to switch to topic, and that warning
    // follows it.
    EXPECT_EQ(rebase44.warnings.front(), too_old_replay);
    // The replayed commits can be listed from the history, so the graph is still drawn when
    // nothing is simulated.
    ASSERT_EQ(rebase44.proposed_graph->created.size(), 1u);
    EXPECT_EQ(rebase44.proposed_graph->created[0].state, ProposedCommitState::Created);
    EXPECT_TRUE(rebase44.executable);

    auto rebase39 = build_preview(repository, "r", RebaseOperation{"topic", "refs/heads/main"}, git_info_of(2, 39)).value();
    EXPECT_EQ(rebase39.warnings.front(), too_old_merge);
    // Version 2.39 is below both thresholds, yet just the merge message is given: two reasons for
    // the same missing prediction would be noise.
    EXPECT_EQ(std::count(rebase39.warnings.begin(), rebase39.warnings.end(), too_old_replay), 0);

    auto pick44 = build_preview(repository, "r", CherryPickOperation{{mine}, "main"}, git_info_of(2, 44)).value();
    EXPECT_EQ(pick44.warnings.front(), too_old_replay);
    EXPECT_EQ(pick44.confidence, PreviewConfidence::Structural);

    auto merge39 = build_preview(repository, "r", MergeOperation{"refs/heads/topic", "main", false}, git_info_of(2, 39)).value();
    // The whole list is compared here: main is checked out, so no warning about switching is
    // added.
    EXPECT_EQ(merge39.warnings, std::vector<std::string>{too_old_merge});
    EXPECT_EQ(merge39.confidence, PreviewConfidence::Structural);
    EXPECT_FALSE(merge39.conflicts);
    EXPECT_TRUE(merge39.executable);

    // The version is compared as a whole. 2.45 is the first to pass, 3.0 passes although its minor
    // number is smaller than 45, and 2.44 fails however high its patch number is.
    EXPECT_TRUE(git_can_replay({2, 45, 0}));
    EXPECT_TRUE(git_can_replay({3, 0, 0}));
    EXPECT_FALSE(git_can_replay({2, 44, 9}));
    (void)main;
}

TEST(CherryPickPreview, PicksSeveralCommitsOldestFirst) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    const std::string one = repo.commit_file("a.txt", "a\n", "one");
    const std::string two = repo.commit_file("b.txt", "b\n", "two");
    const std::string three = repo.commit_file("c.txt", "c\n", "three");
    repo.switch_to("main");
    // Gives main the same b.txt under an unrelated subject. Picking two then changes nothing,
    // which is found by comparing content and not messages.
    repo.commit_file("b.txt", "b\n", "two upstream");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());
    const std::string before = repository_footprint(repo);

    // The list is out of order and names three twice, so it checks the sorting and the removal of
    // repeats at once.
    const Json preview = app.preview(id, pick_op({three, one, two, three}, "main"));
    EXPECT_EQ(repository_footprint(repo), before);
    // Counts the distinct commits that were asked for: four entries are three commits, including
    // the one that turns out to be empty.
    EXPECT_EQ(preview["title"], "Cherry-pick 3 commits onto main");
    EXPECT_EQ(preview["confidence"], "sandboxVerified");
    EXPECT_EQ(preview["dropped"].size(), 1u);
    EXPECT_EQ(preview["dropped"][0]["id"], two);
    const Json& created = preview["proposedGraph"]["created"];
    ASSERT_EQ(created.size(), 2u);
    // Newest first, as in a rebase, so three stands before one. two was dropped and has no entry.
    EXPECT_EQ(created[0]["replaces"], three);
    EXPECT_EQ(created[1]["replaces"], one);
    EXPECT_EQ(preview["conflicts"], Json::array());
    // b.txt is missing from the list because main already has that very content.
    EXPECT_EQ(preview["changedFiles"].dump(), R"([{"path":"a.txt","status":"A"},{"path":"c.txt","status":"A"}])");
    EXPECT_EQ(preview["executable"], true);
    auto stored = app.state.previews.lock();
    // The stored plan keeps two as well, in the order in which the picks will run. It is the flag
    // checked next that makes the run skip a pick left empty.
    EXPECT_EQ(stored->back()->preview.plan.commit_ids, (std::vector<std::string>{one, two, three}));
    EXPECT_TRUE(stored->back()->preview.plan.drop_empty_picks);
}

// Each pick on its own would merely be dropped. When that happens to the whole list, the preview
// has to block, as there would be nothing to run.
TEST(CherryPickPreview, CommitsWhoseChangesAreAllOnTheTargetLeaveNothingToRun) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    const std::string one = repo.commit_file("a.txt", "a\n", "one");
    const std::string two = repo.commit_file("b.txt", "b\n", "two");
    repo.switch_to("main");
    repo.git({"cherry-pick", one, two});
    const std::string tip = repo.head();
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, pick_op({one, two}, "main"));
    // Whether a pick is empty comes out of the simulated replay, so the confidence is that of a
    // simulation even though the outcome is a blocker.
    EXPECT_EQ(preview["confidence"], "sandboxVerified");
    ASSERT_EQ(preview["dropped"].size(), 2u);
    EXPECT_EQ(preview["dropped"][0]["id"], one);
    EXPECT_EQ(preview["dropped"][1]["id"], two);
    EXPECT_EQ(texts(preview["blockers"]),
              std::vector<std::string>{"The changes of every chosen commit are already in main, so nothing is left to pick."});
    EXPECT_EQ(preview["executable"], false);
    // The blocker also holds at execution: asking to run the preview anyway gives an error and
    // leaves the branch where it was.
    EXPECT_TRUE(app.execute(id, preview).error);
    EXPECT_EQ(repo.head(), tip);

    // One of them still brings a change: it runs.
    repo.git({"reset", "--quiet", "--hard", "HEAD~1"});
    EXPECT_EQ(app.preview(id, pick_op({one, two}, "main"))["executable"], true);
}

// Covers lists that are refused with an error, where no preview is made, and commits that give a
// preview with a blocker.
TEST(CherryPickPreview, RefusesBadListsMergesAndCommitsAlreadyThere) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string base = repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    repo.commit_file("a.txt", "a\n", "one");
    repo.switch_to("main");
    repo.commit_file("m.txt", "m\n", "main");
    repo.merge("topic");
    const std::string merge = repo.head();
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    EXPECT_EQ(app.preview_error(id, pick_op({}, "main")).message, "Choose between 1 and 100 commits.");
    // One commit repeated 101 times would shrink to a single pick, so this shows that the length
    // is checked before repeats are removed.
    EXPECT_EQ(app.preview_error(id, pick_op(std::vector<std::string>(101, base), "main")).message,
              "Choose between 1 and 100 commits.");
    // Git could resolve HEAD, but a pick has to be named by its object id.
    EXPECT_EQ(app.preview_error(id, pick_op({"HEAD"}, "main")).message, "Invalid object id.");
    // This id has the right form but names no commit. The test asks just that there is no result,
    // and leaves open how the command refuses.
    EXPECT_FALSE(app.call("preview_operation", {{"repositoryId", id}, {"operation", pick_op({std::string(40, 'a')}, "main")}}).result);

    // The target is topic, which does not contain the merge commit. On main the pick would also be
    // one that is already there.
    const Json of_merge = app.preview(id, pick_op({merge}, "topic"));
    EXPECT_EQ(of_merge["confidence"], "unsupported");
    EXPECT_EQ(texts(of_merge["blockers"]), std::vector<std::string>{
        merge.substr(0, 7) + " is a merge commit. Cherry-picking merges is not supported here."});
    EXPECT_TRUE(of_merge["conflicts"].is_null());

    // base is a root commit and also part of main. The single blocker shows that being a root
    // commit is what gets reported.
    const Json there = app.preview(id, pick_op({base}, "main"));
    EXPECT_EQ(texts(there["blockers"]), std::vector<std::string>{base.substr(0, 7) + " is a root commit with no parent to compare against."});
    const std::string one = repo.rev("topic");
    // one came into main through the merge, so main contains the commit itself. That differs from
    // a commit whose changes alone are there, which is dropped as empty.
    const Json contained = app.preview(id, pick_op({one}, "main"));
    EXPECT_EQ(texts(contained["blockers"]), std::vector<std::string>{one.substr(0, 7) + " is already part of main."});
    EXPECT_EQ(contained["confidence"], "sandboxVerified");
    EXPECT_EQ(contained["executable"], false);
}

TEST(SquashPreview, CombinesTheCommitsAboveTheBase) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string base = repo.commit_file("f.txt", "base\n", "base");
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    // Gives the oldest commit an author of its own, so the test can tell whose name the combined
    // commit takes.
    repo.git({"commit", "--quiet", "--author=Old One <old@example.com>", "-m", "oldest"});
    const std::string oldest = repo.head();
    const std::string middle = repo.commit_file("b.txt", "b\n", "middle");
    const std::string tip = repo.commit_file("c.txt", "c\n", "tip");
    repo.branch("elsewhere", base);
    // With another branch checked out and a tracked file edited, main can still be squashed: the
    // result reuses an existing tree, so no switch is needed and the edit does not block.
    repo.switch_to("elsewhere");
    const std::string other = repo.commit_file("o.txt", "o\n", "other");
    repo.write("f.txt", "dirty\n");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    // The message has spaces in front, a body and a trailing newline, so the subject expected
    // below, "Combined", shows both the trimming and the cut at the first line.
    const Json preview = app.preview(id, squash_op("main", base, "  Combined\nwith a body\n"));
    EXPECT_EQ(preview["title"], "Squash 3 commits on main into one");
    // A squash keeps the tree of the tip and changes just the history above the base. Conflicts
    // and changed files are therefore known to be none without a simulation.
    EXPECT_EQ(preview["confidence"], "exact");
    EXPECT_EQ(preview["conflicts"], Json::array());
    EXPECT_EQ(preview["changedFiles"], Json::array());
    EXPECT_EQ(preview["changedFilesTotal"], 0);
    EXPECT_EQ(preview["resultTree"], repo.rev("main^{tree}"));
    // Newest first here, unlike the rebase, which lists its rewritten commits in replay order.
    EXPECT_EQ(texts(preview["rewrittenCommits"]), (std::vector<std::string>{tip, middle, oldest}));
    EXPECT_EQ(preview["switchesBranch"], false);
    EXPECT_EQ(preview["blockers"], Json::array());
    EXPECT_EQ(preview["executable"], true);
    EXPECT_EQ(preview["proposedGraph"]["created"].dump(), R"([{"id":"preview:0","parents":[")" + base +
                                                              R"("],"subject":"Combined","author":"Old One","state":"created"}])");
    // The three commits to be combined and the base they stand on.
    EXPECT_EQ(preview["proposedGraph"]["commits"].size(), 4u);
    EXPECT_EQ(preview["proposedGraph"]["refMoves"][0]["to"], "preview:0");

    // Above middle there is just the tip, and one commit cannot be combined with anything.
    const Json one = app.preview(id, squash_op("main", middle, "m"));
    EXPECT_EQ(one["title"], "Squash 1 commits on main into one");
    EXPECT_EQ(texts(one["blockers"]), std::vector<std::string>{"Choose at least two commits to squash."});
    EXPECT_EQ(one["confidence"], "exact");
    EXPECT_EQ(one["executable"], false);
    EXPECT_EQ(texts(app.preview(id, squash_op("main", base, "   "))["blockers"]),
              std::vector<std::string>{"Enter a message for the combined commit."});
    // Two ways to be off the branch: from tip the range up to main is empty, and other was never
    // an ancestor of main. Both give the same blocker.
    for (const std::string& off : {tip, other}) {
        const Json not_on = app.preview(id, squash_op("main", off, "m"));
        EXPECT_EQ(not_on["title"], "Squash commits on main");
        EXPECT_EQ(texts(not_on["blockers"]), std::vector<std::string>{"The chosen commits are not on main."});
        EXPECT_EQ(not_on["confidence"], "unsupported");
        EXPECT_TRUE(not_on["proposedGraph"].is_null());
    }
    // Text that is not an object id and a well-formed id that matches no commit are told apart by
    // their messages.
    EXPECT_EQ(app.preview_error(id, squash_op("main", "abc", "m")).message, "Invalid object id.");
    EXPECT_EQ(app.preview_error(id, squash_op("main", std::string(40, 'a'), "m")).message, "That commit does not exist.");
}

TEST(SquashPreview, RefusesMergesAndMoreThanThreeHundredCommits) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string base = repo.commit_file("f.txt", "base\n", "base");
    repo.branch("side");
    repo.switch_to("side");
    repo.commit_file("s.txt", "s\n", "side");
    repo.switch_to("main");
    repo.commit_file("m.txt", "m\n", "main");
    // The range from base to main now holds a commit with two parents, which a squash into a
    // linear range cannot take.
    repo.merge("side");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());
    const Json merged = app.preview(id, squash_op("main", base, "m"));
    EXPECT_EQ(texts(merged["blockers"]), std::vector<std::string>{"The range contains merge commits, which cannot be squashed here."});
    EXPECT_EQ(merged["confidence"], "unsupported");

    TestRepo big(dir / "big");
    big.fast_import(fast_import_linear_history(302));
    App app2;
    const std::string big_id = open_in_registry(app2.state, big.dir());
    // git fast-import writes objects and refs but no working tree, so the index and the files have
    // to be brought to main by hand.
    big.git({"reset", "--quiet", "--hard"});
    // Of 302 commits main~301 is the very first, which leaves 301 above it, one over the limit.
    const Json over = app2.preview(big_id, squash_op("main", big.rev("main~301"), "m"));
    EXPECT_EQ(texts(over["blockers"]), std::vector<std::string>{"Squashing more than 300 commits is not supported here."});
    EXPECT_EQ(over["title"], "Squash 301 commits on main into one");
    // One commit further up leaves exactly 300, so the limit itself is still allowed.
    const Json at = app2.preview(big_id, squash_op("main", big.rev("main~300"), "m"));
    EXPECT_EQ(at["executable"], true);
    EXPECT_EQ(at["title"], "Squash 300 commits on main into one");
}

namespace {

// Counts the checkpoints recorded in the database, not the refs in the repository. That is how a
// test can tell that a refused run recorded none.
std::int64_t checkpoints_of(AppState& state, const std::string& id) {
    return count_rows(state, "SELECT COUNT(*) FROM checkpoints WHERE repository_id = ?1", {id});
}

}  // namespace

TEST(PreviewedExecution, RunsAMergeOnceWithItsCheckpointAndActivityRow) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    const std::string topic = repo.commit_file("g.txt", "g\n", "add g");
    repo.switch_to("main");
    const std::string main = repo.commit_file("h.txt", "h\n", "add h");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, merge_op("refs/heads/topic", "main"));
    auto ran = app.execute(id, preview);
    // On failure this prints the app's error, since a missing result alone would not say what went
    // wrong.
    ASSERT_TRUE(ran.result) << (ran.error ? format_app_error(*ran.error) : "");
    EXPECT_EQ(*ran.result, "completed");
    // %P prints the parents in order: the old tip of main first, then topic, just as the preview
    // proposed.
    EXPECT_EQ(repo.git({"log", "-1", "--format=%P %s", "main"}), main + " " + topic + " Merge branch 'topic'\n");
    auto rows = select_activity(app.state.database, id, 10).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "merge");
    EXPECT_EQ(rows[0].summary, "Merge topic into main");
    EXPECT_EQ(rows[0].outcome, ActivityOutcome::Succeeded);
    ASSERT_TRUE(rows[0].checkpoint_id);
    // The checkpoint is a ref named after its id. It points at main as it was before the merge,
    // which also keeps that commit reachable.
    EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *rows[0].checkpoint_id), main);
    // The activity row lists the branch that moved and leaves out the checkpoint ref that the run
    // created itself.
    ASSERT_EQ(rows[0].ref_changes.size(), 1u);
    EXPECT_EQ(rows[0].ref_changes[0].name, "refs/heads/main");

    // A preview can be run once. The second attempt is told that the preview is stale, does not
    // merge again and adds no activity row.
    auto again = app.execute(id, preview);
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->kind, ErrorKind::StalePreview);
    EXPECT_EQ(select_activity(app.state.database, id, 10)->size(), 1u);
}

TEST(PreviewedExecution, RefusesAPreviewOfAChangedRepository) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("ahead");
    repo.switch_to("ahead");
    repo.commit_file("g.txt", "g\n", "g");
    repo.switch_to("main");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    // An untracked file does not change the fingerprint.
    const Json untouched = app.preview(id, merge_op("refs/heads/ahead", "main"));
    repo.write("new.txt", "n\n");
    EXPECT_EQ(app.ok("execute_operation", {{"repositoryId", id}, {"previewId", untouched["id"]}}), "completed");
    // Undoes the fast-forward: main had moved one commit to ahead, so one step back is base, and
    // the same merge can be previewed again.
    repo.git({"reset", "--quiet", "--hard", "HEAD~1"});

    const Json preview = app.preview(id, merge_op("refs/heads/ahead", "main"));
    // An edit to a tracked file changes the fingerprint, unlike the untracked file above.
    repo.write("f.txt", "edited\n");
    auto ran = app.execute(id, preview);
    ASSERT_TRUE(ran.error);
    EXPECT_EQ(*ran.error, make_error(ErrorKind::StalePreview,
                                     "The repository changed after this preview was made, so nothing was run.",
                                     {"Look at the updated preview before running it."}));
    // main is still at base, the parent of the single commit on ahead.
    EXPECT_EQ(repo.rev("main"), repo.rev("ahead~1"));
    auto rows = select_activity(app.state.database, id, 1).value();
    ASSERT_EQ(rows.size(), 1u);
    // A run refused because of a changed repository is logged as failed, with the message the user
    // saw. The limit of 1 fetches the newest row, not the one of the earlier success.
    EXPECT_EQ(rows[0].outcome, ActivityOutcome::Failed);
    EXPECT_EQ(rows[0].message, "The repository changed after this preview was made, so nothing was run.");
    // The repository is compared before a checkpoint is made, so a refusal leaves none behind.
    EXPECT_FALSE(rows[0].checkpoint_id);
    EXPECT_EQ(checkpoints_of(app.state, id), 1);  // only the first run's
    EXPECT_EQ(app.execute(id, preview).error->kind, ErrorKind::StalePreview);

    // A blocked preview reports its first blocker and runs nothing.
    repo.git({"checkout", "--quiet", "--", "f.txt"});
    const Json blocked = app.preview(id, merge_op("refs/heads/main", "ahead"));
    auto refused = app.execute(id, blocked);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, make_error(ErrorKind::OperationFailed, "ahead already contains main. There is nothing to merge."));
}

TEST(PreviewedExecution, ACherryPickThatConflictsStopsAndKeepsItsCheckpoint) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    const std::string theirs = repo.make_conflicting_branch("other", "f.txt", "ours\n", "theirs\n");
    const std::string tip = repo.head();
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, pick_op({theirs}, "main"));
    EXPECT_EQ(preview["conflicts"].size(), 1u);
    EXPECT_EQ(preview["conflicts"][0]["commit"], theirs);
    // Stopping at a conflict is a result and not an error: the command did its part and the user
    // has to go on from there.
    EXPECT_EQ(app.ok("execute_operation", {{"repositoryId", id}, {"previewId", preview["id"]}}), "conflicts");
    // Git keeps this file while a pick is in progress, so its presence shows that the run left the
    // conflict in place and did not abort.
    EXPECT_TRUE(fs::exists(repo.dir() / ".git/CHERRY_PICK_HEAD"));
    auto rows = select_activity(app.state.database, id, 1).value();
    EXPECT_EQ(rows[0].kind, "cherryPick");
    // "Stopped" is an outcome of its own, apart from success and failure. The checkpoint stays, so
    // the state before the pick can still be found.
    EXPECT_EQ(rows[0].outcome, ActivityOutcome::Stopped);
    ASSERT_TRUE(rows[0].checkpoint_id);
    EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *rows[0].checkpoint_id), tip);
}

TEST(PreviewedExecution, RebasesAnotherBranchAfterSwitchingToIt) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    repo.commit_file("a.txt", "a\n", "mine");
    repo.switch_to("main");
    const std::string main = repo.commit_file("b.txt", "b\n", "main");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, rebase_op("topic", "refs/heads/main"));
    EXPECT_EQ(preview["switchesBranch"], true);
    EXPECT_EQ(app.ok("execute_operation", {{"repositoryId", id}, {"previewId", preview["id"]}}), "completed");
    // The run leaves the user on topic and does not switch back to main, as the preview's
    // switchesBranch announced.
    EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), "refs/heads/topic\n");
    // The one commit of topic now has the tip of main as its parent.
    EXPECT_EQ(repo.rev("topic~1"), main);
    EXPECT_EQ(select_activity(app.state.database, id, 1)->at(0).kind, "rebase");
}

TEST(PreviewedExecution, SquashesIntoOneCommitWithTheOldestAuthor) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string base = repo.commit_file("f.txt", "base\n", "base");
    repo.write("a.txt", "a\n");
    repo.git({"add", "a.txt"});
    // A fixed date with a time zone lets the test check that the author's date is carried over
    // exactly, and not replaced by the time of the squash.
    repo.git({"commit", "--quiet", "--author=Old One <old@example.com>", "--date=1700000000 +0100", "-m", "oldest"});
    repo.commit_file("b.txt", "b\n", "middle");
    const std::string tip = repo.commit_file("c.txt", "c\n", "tip");
    // Leaves main without a checkout, so that the squash has to move a branch that is not the
    // current one.
    repo.branch("elsewhere", base);
    repo.switch_to("elsewhere");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, squash_op("main", base, "  Combined\n\nbody  "));
    EXPECT_EQ(app.ok("execute_operation", {{"repositoryId", id}, {"previewId", preview["id"]}}), "completed");
    // One line holds the parent, tree, author, date and message. The tree must be the old tip's.
    // The message is trimmed and ends in one newline, and git log adds the second.
    EXPECT_EQ(repo.git({"log", "-1", "--format=%P|%T|%an|%ae|%ad|%B", "--date=raw", "main"}),
              base + "|" + repo.rev(tip + "^{tree}") + "|Old One|old@example.com|1700000000 +0100|Combined\n\nbody\n\n");
    // The run leaves its own entry in the reflog, so the move of main can be recognised there.
    EXPECT_EQ(repo.git({"reflog", "-1", "--format=%gs", "refs/heads/main"}), "tessellary: squash\n");
    // HEAD still names elsewhere: a squash moves main without checking it out.
    EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), "refs/heads/elsewhere\n");
    auto rows = select_activity(app.state.database, id, 1).value();
    EXPECT_EQ(rows[0].kind, "squash");
    EXPECT_EQ(rows[0].summary, "Squash 3 commits on main into one");
    EXPECT_TRUE(rows[0].checkpoint_id);
}

TEST(PreviewConditions, WorktreesStoppedOperationsAndWarnings) {
    TempDir dir;
    TestRepo repo(dir / "r");
    // No .bin file is ever added, so the warning about LFS comes from this attribute line alone.
    repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    repo.git({"add", ".gitattributes"});
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    const std::string mine = repo.commit_file("a.txt", "a\n", "mine");
    repo.switch_to("main");
    repo.commit_file("b.txt", "b\n", "main");
    repo.add_worktree(dir / "wt", "elsewhere");
    repo.git({"config", "rerere.enabled", "true"});
    // Pretends that topic has been pushed. The remote-tracking branch holds the commit the rebase
    // would rewrite, so a later push may not be a fast-forward.
    repo.git({"update-ref", "refs/remotes/origin/topic", mine});
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json rebase = app.preview(id, rebase_op("topic", "refs/heads/main"));
    EXPECT_EQ(rebase["mayRequireNonFastForwardPush"], true);
    // The order is part of what is checked: notes about how far the prediction can be relied on
    // come first, the switch of branch last.
    EXPECT_EQ(texts(rebase["warnings"]), (std::vector<std::string>{
        "Git may reuse recorded conflict resolutions (rerere), so some predicted conflicts may resolve themselves.",
        "Git LFS files are compared as pointer files.",
        "Running this first switches your working tree to topic."}));

    const Json in_worktree = app.preview(id, merge_op("refs/heads/topic", "elsewhere"));
    // Git refuses to check out a branch that another worktree has, so the preview blocks and names
    // the folder where the operation can be run.
    EXPECT_EQ(texts(in_worktree["blockers"]), std::vector<std::string>{
        "elsewhere is checked out in another worktree (" + (dir / "wt").string() + "). Run this there instead."});

    const std::string theirs = repo.make_conflicting_branch("other", "f.txt", "ours\n", "theirs\n");
    // The pick has to fail here. If it went through, no operation would be in progress and the
    // blockers below would be tested against nothing.
    ASSERT_NE(repo.git_result({"cherry-pick", theirs}).status, 0);
    const Json stopped = app.preview(id, merge_op("refs/heads/topic", "main"));
    // A stopped pick gives two blockers: the operation itself, and the conflicted files it leaves
    // as uncommitted changes.
    EXPECT_EQ(texts(stopped["blockers"]), (std::vector<std::string>{
        "A cherrypick is in progress. Finish or abort it first.",
        "You have uncommitted changes. Commit them first: previews and checkpoints cover committed work only."}));
    EXPECT_EQ(stopped["executable"], false);
}

TEST(RebasePreview, MoreThanThreeHundredCommitsAreNotSimulated) {
    TempDir dir;
    TestRepo repo(dir / "r");
    // 302 commits on topic with main placed on the first of them leave 301 to replay, one more
    // than the limit for a simulation.
    repo.fast_import(fast_import_linear_history(302, "refs/heads/topic"));
    repo.git({"update-ref", "refs/heads/main", repo.rev("topic~301")});
    repo.git({"reset", "--quiet", "--hard", "main"});
    // main needs a commit of its own. Otherwise topic would already be based on it and there would
    // be nothing to rebase.
    repo.commit_file("main.txt", "m\n", "main");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, rebase_op("topic", "refs/heads/main"));
    // Too many commits cost a rebase its prediction but do not block it, whereas a squash over the
    // same limit is refused.
    EXPECT_EQ(preview["confidence"], "structural");
    EXPECT_TRUE(preview["conflicts"].is_null());
    EXPECT_EQ(preview["rewrittenCommits"].size(), 301u);
    EXPECT_EQ(texts(preview["warnings"]).front(), "Conflicts are not predicted: more than 300 commits would be replayed.");
    EXPECT_EQ(preview["proposedGraph"]["created"].size(), 301u);
    // The 301 proposed commits are listed in full; the flag says that the graph leaves out some of
    // the existing ones.
    EXPECT_EQ(preview["proposedGraph"]["truncated"], true);
    EXPECT_EQ(preview["executable"], true);
}

namespace {

// Pulls the ids out in listed order, to be compared with what log_ids gets from Git itself.
std::vector<std::string> ids_of(const Json& commits) {
    std::vector<std::string> ids;
    for (const auto& commit : commits) ids.push_back(commit["id"]);
    return ids;
}

// Asks Git for the expected list, so the test does not rest on a hand-written order. A revision
// like "^base" leaves out base and its ancestors, and the closing "--" keeps names from being read
// as paths.
std::vector<std::string> log_ids(TestRepo& repo, std::vector<std::string> revisions) {
    std::vector<std::string> args{"log", "--topo-order", "--format=%H"};
    args.insert(args.end(), revisions.begin(), revisions.end());
    args.emplace_back("--");
    std::vector<std::string> ids;
    std::istringstream lines(repo.git(args));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

}  // namespace

// Each branch merges the other's first commit, so the histories cross and there are two merge
// bases. On top of that the source is an annotated tag, whose ref does not point straight at a
// commit.
TEST(MergePreview, GitsAnswersHoldWhereTheRefFilesOrOneMergeBaseWouldMislead) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("other");
    const std::string ours_first = repo.commit_file("a.txt", "a\n", "a1");
    repo.switch_to("other");
    const std::string theirs_first = repo.commit_file("b.txt", "b\n", "b1");
    repo.switch_to("main");
    repo.git({"merge", "--quiet", "--no-edit", theirs_first});
    repo.switch_to("other");
    repo.git({"merge", "--quiet", "--no-edit", ours_first});
    const std::string other = repo.commit_file("c.txt", "c\n", "b3");
    // A loose annotated tag: its file names the tag object, git's answer the commit.
    repo.git({"tag", "-a", "-m", "annotated", "v2"});
    repo.switch_to("main");
    const std::string main = repo.commit_file("d.txt", "d\n", "a3");
    // Makes sure the tag's ref resolves to the tag object and not to the commit. Were they equal,
    // the check of the parents below would prove nothing.
    ASSERT_NE(repo.rev("refs/tags/v2"), other);
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, merge_op("refs/tags/v2", "main"));
    EXPECT_EQ(preview["title"], "Merge v2 into main");
    EXPECT_EQ(preview["confidence"], "sandboxVerified");
    EXPECT_EQ(preview["proposedGraph"]["created"][0]["parents"], Json::array({main, other}));
    // Two merge bases: the sides are listed against the one git names first.
    const std::string bases = repo.git({"merge-base", "--all", main, other});
    // Confirms the crossing: if there were a single base, the choice between two would not be
    // tested.
    ASSERT_EQ(std::count(bases.begin(), bases.end(), '\n'), 2);
    const std::string base = bases.substr(0, bases.find('\n'));
    EXPECT_EQ(preview["mergeBase"], base);
    // The second base lies above the first on both sides and so appears twice. If a1 is the base,
    // main gives a3, its merge and b1, other gives b3, its merge and b1, and with the base that
    // makes seven entries.
    auto expected = log_ids(repo, {main, "^" + base});
    const auto theirs = log_ids(repo, {other, "^" + base});
    expected.insert(expected.end(), theirs.begin(), theirs.end());
    expected.push_back(base);
    EXPECT_EQ(ids_of(preview["proposedGraph"]["commits"]), expected);
    // Both sides already contain a.txt and b.txt through the crossing merges, so c.txt alone is
    // new to main.
    EXPECT_EQ(preview["changedFiles"].dump(), R"([{"path":"c.txt","status":"A"}])");
}

TEST(MergePreview, SettingsChangedSinceTheLastPreviewAreTheOnesUsed) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.write("d/a", "1\n");
    repo.commit_file("d/b", "2\n", "base");
    repo.branch("moved");
    repo.switch_to("moved");
    // One branch renames the folder d to n while main later adds d/c to the old folder, so Git has
    // to decide where the new file belongs.
    repo.git({"mv", "d", "n"});
    repo.commit("rename the folder");
    repo.switch_to("main");
    repo.commit_file("d/c", "3\n", "add to the old folder");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json asked = app.preview(id, merge_op("refs/heads/moved", "main"));
    ASSERT_EQ(asked["conflicts"].size(), 1u) << asked.dump();
    // By default Git does not settle this alone: it reports the suggested new place as a conflict.
    EXPECT_EQ(asked["conflicts"][0]["kind"], "directory rename suggested");
    // With this setting Git moves the file to the renamed folder without asking. The second
    // preview has to read the setting afresh, or it would repeat the earlier conflict.
    repo.git({"config", "merge.directoryRenames", "true"});
    const Json followed = app.preview(id, merge_op("refs/heads/moved", "main"));
    EXPECT_EQ(followed["conflicts"], Json::array()) << followed.dump();
}

TEST(MergePreview, ABranchIsCurrentEvenWhenATagSharesItsName) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    // From here on the short name main fits both a tag and a branch, and Git prefers the tag when
    // it resolves such a name. The target must still be recognised as the branch that is checked
    // out.
    repo.git({"tag", "main"});
    repo.branch("topic");
    repo.switch_to("topic");
    repo.commit_file("g.txt", "g\n", "g");
    repo.switch_to("main");
    repo.commit_file("h.txt", "h\n", "h");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    const Json preview = app.preview(id, merge_op("refs/heads/topic", "main"));
    EXPECT_EQ(preview["switchesBranch"], false);
    EXPECT_EQ(preview["warnings"], Json::array());
}

TEST(MergePreview, TheBaseRecordIsGitsForALongBranchAndForOneThatMergedTheTarget) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string start = repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.branch("long");
    // topic merges main at this commit, which makes it the merge base for topic, while long still
    // has start as its base.
    const std::string m1 = repo.commit_file("m.txt", "1\n", "main one");
    // topic: one commit on the old base, then main merged in, then one more.
    repo.switch_to("topic");
    repo.commit_file("t.txt", "1\n", "topic one");
    repo.git({"merge", "--quiet", "--no-edit", "main"});
    repo.commit_file("t.txt", "2\n", "topic two");
    // long: more commits than the preview lists.
    repo.switch_to("long");
    for (int i = 0; i < 30; ++i) repo.commit_file("l.txt", std::to_string(i) + "\n", "long " + std::to_string(i));
    repo.switch_to("main");
    // Added after topic merged main, so main has something of its own and the merge is not just a
    // fast-forward.
    const std::string main = repo.commit_file("m.txt", "2\n", "main two");
    App app;
    const std::string id = open_in_registry(app.state, repo.dir());

    // What is expected of the last commit listed, the merge base. It has a parent in the first
    // case and none in the second, where it is the root commit.
    struct Case {
        std::string source, base, base_subject;
        Json base_parents;
    };
    for (const Case& c : {Case{"topic", m1, "main one", Json::array({start})}, Case{"long", start, "base", Json::array()}}) {
        const Json preview = app.preview(id, merge_op("refs/heads/" + c.source, "main"));
        EXPECT_EQ(preview["mergeBase"], c.base) << c.source;
        const Json& commits = preview["proposedGraph"]["commits"];
        auto expected = log_ids(repo, {main, "^" + c.base});
        auto theirs = log_ids(repo, {c.source, "^" + c.base});
        // Has to be read before the list is cut on the next line: long has 30 commits above its
        // base and is shortened to 25, while topic has three, its merge included.
        const bool long_side = theirs.size() > 25;
        theirs.resize(std::min<std::size_t>(theirs.size(), 25));
        expected.insert(expected.end(), theirs.begin(), theirs.end());
        expected.push_back(c.base);
        EXPECT_EQ(ids_of(commits), expected) << c.source;
        EXPECT_EQ(preview["proposedGraph"]["truncated"], long_side) << c.source;
        // The base closes the list with its own subject and parents, even when the commits just
        // above it were left out.
        EXPECT_EQ(commits.back()["subject"], c.base_subject) << c.source;
        EXPECT_EQ(commits.back()["parents"], c.base_parents) << c.source;
    }
}
