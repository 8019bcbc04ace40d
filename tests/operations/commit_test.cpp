/*
 * Runs the commit and staging commands through the command table against real git repositories.
 * The fixture starts with two commits, and the tests then arrange the working tree, index, hooks
 * or configuration before calling a command. They check the answer and then what was left behind:
 * commits, the index, activity rows and checkpoints. The last two tests stand apart from the
 * fixture and cover the summary text and the dispatcher's table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/command_table.hpp"
#include "operations/activity.hpp"
#include "operations/commands.hpp"
#include "operations/commit.hpp"
#include "core/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Builds the paths argument, so a.txt becomes an array holding one object whose display key is
// a.txt. Starting from json::array() matters because a default json value is null and an empty
// list would not be sent as an array.
json paths_json(std::initializer_list<std::string> paths) {
    json out = json::array();
    for (const auto& p : paths) out.push_back({{"display", p}});
    return out;
}

// Drops the line end from one-line git output so that it can be compared with a bare value.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The two commits give HEAD a parent, which the amend tests rely on when they compare HEAD^ before
// and after. An empty repository argument to the helpers means the fixture's own repository.
class CommitFiles : public ::testing::Test {
protected:
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;

    void SetUp() override {
        repo.commit_file("a.txt", "a1\n", "first");
        repo.commit_file("b.txt", "b1\n", "add b");
        id = open_in_registry(*state, repo.dir());
    }

    CommandAnswer commit(const std::string& message, bool amend, json paths, const std::string& repository = "") {
        json args{{"repositoryId", repository.empty() ? id : repository},
                  {"message", message},
                  {"amend", amend},
                  {"paths", std::move(paths)}};
        // The call passes the argument check in front of the command body, so an answer can hold a
        // result, an error or, for badly formed arguments, a rejection.
        return call_command(operations_commands(), *state, "commit_files", args);
    }
    CommandAnswer stage(json paths, const std::string& repository = "") {
        return call_command(operations_commands(), *state, "stage_paths",
                            {{"repositoryId", repository.empty() ? id : repository}, {"paths", std::move(paths)}});
    }
    // Newest entry first, so at(0) is the operation that just ran. Rows are selected per
    // repository, and 500 is far above what a test writes.
    std::vector<ActivityEntry> rows(const std::string& repository = "") {
        return select_activity(state->database, repository.empty() ? id : repository, 500).value();
    }
    // Names that differ between the index and HEAD, one per line. An empty string means nothing is
    // staged.
    std::string staged() { return repo.git({"diff", "--cached", "--name-only"}); }
    // The %B format gives the message with its own final newline and git log adds another, hence
    // the two newlines at the end of the expected texts.
    std::string message_of(const std::string& revision) { return repo.git({"log", "-1", "--format=%B", revision}); }
};

}  // namespace

TEST_F(CommitFiles, CommitsExactlyTheChosenPathsAndLeavesOtherStagedChanges) {
    const std::string before = repo.head();
    repo.write("a.txt", "a2\n");
    repo.write("b.txt", "b2\n");
    // Staged but not chosen below: it must be neither committed nor dropped from the index. The
    // untracked file is the opposite case, chosen without having been added.
    repo.git({"add", "b.txt"});
    repo.write("new file.txt", "new\n");

    auto answer = commit("Change a\n\nBody text", false, paths_json({"a.txt", "new file.txt"}));
    ASSERT_TRUE(answer.result) << format_app_error(*answer.error);
    const std::string after = repo.head();
    EXPECT_EQ(answer.result->dump(), "{\"id\":\"" + after + "\",\"replaced\":null}");
    EXPECT_EQ(repo.git({"show", "--format=", "--name-only", "HEAD"}), "a.txt\nnew file.txt\n");
    EXPECT_EQ(staged(), "b.txt\n");
    EXPECT_EQ(message_of("HEAD"), "Change a\n\nBody text\n\n");

    const auto row = rows().at(0);
    EXPECT_EQ(row.kind, "commit");
    EXPECT_EQ(row.summary, "Committed: Change a");
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    // Each entry holds the ref name, its old value and its new value.
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"refs/heads/main", before, after}}));
    EXPECT_FALSE(row.checkpoint_id.has_value());  // a plain commit takes none
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints"), 0);
}

TEST_F(CommitFiles, ARenameIsCommittedWithBothOfItsPaths) {
    const auto renamed_in_head = [&] {
        // With -M git pairs a deletion with an addition of similar content, and R100 means
        // identical content. If just one side had been committed, this would show a lone A or D
        // line.
        return repo.git({"diff-tree", "--no-commit-id", "-r", "-M", "--name-status", "HEAD~1", "HEAD"});
    };
    // Renamed with git mv: the old path is gone from the working tree and from the index.
    repo.git({"mv", "a.txt", "moved.txt"});
    repo.write("b.txt", "b2\n");
    // a.txt now exists only in HEAD, so a plain git add of that path would match nothing and fail.
    // The command still has to accept it, or the old name would survive the commit.
    auto mv = commit("Rename a", false, paths_json({"moved.txt", "a.txt"}));
    // A failed answer may carry a rejection instead of an error, so the message prints whichever
    // is there.
    ASSERT_TRUE(mv.result) << (mv.error ? format_app_error(*mv.error) : *mv.rejection);
    EXPECT_EQ(renamed_in_head(), "R100\ta.txt\tmoved.txt\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M b.txt\n");

    // Moved by hand and both sides chosen: the old path is still in the index.
    fs::rename(repo.dir() / "moved.txt", repo.dir() / "again.txt");
    ASSERT_TRUE(commit("Rename again", false, paths_json({"again.txt", "moved.txt"})).result);
    EXPECT_EQ(renamed_in_head(), "R100\tmoved.txt\tagain.txt\n");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M b.txt\n");

    // Staging alone takes the same paths.
    repo.git({"mv", "again.txt", "last.txt"});
    ASSERT_TRUE(stage(paths_json({"last.txt", "again.txt"})).result);
    // The rename shows as staged (R in the first column), while the edit to b.txt is still
    // unstaged (M in the second).
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M b.txt\nR  again.txt -> last.txt\n");
}

TEST_F(CommitFiles, TheFirstCommitOfANewRepositoryCreatesItsBranch) {
    TestRepo fresh(dir / "fresh");
    fresh.write("x", "x\n");
    const std::string fresh_id = open_in_registry(*state, fresh.dir());
    auto answer = commit("Start", false, paths_json({"x"}), fresh_id);
    ASSERT_TRUE(answer.result) << format_app_error(*answer.error);
    // The branch had no commit before, so its old value is absent rather than an all-zero id.
    EXPECT_EQ(rows(fresh_id).at(0).ref_changes,
              (std::vector<RefChange>{{"refs/heads/main", std::nullopt, fresh.head()}}));
}

TEST_F(CommitFiles, AmendKeepsACheckpointOfTheReplacedCommit) {
    const std::string old_head = repo.head();
    const std::string old_tree = repo.rev("HEAD^{tree}");
    repo.write("a.txt", "unstaged\n");

    auto reworded = commit("Better message", true, json::array());
    ASSERT_TRUE(reworded.result) << format_app_error(*reworded.error);
    EXPECT_EQ((*reworded.result)["replaced"], old_head);
    EXPECT_EQ(repo.rev("HEAD^{tree}"), old_tree);  // message only: the modified file stays out
    // The parent is unchanged, so the new commit replaces the old one and is not stacked on top of
    // it.
    EXPECT_EQ(repo.rev("HEAD^"), repo.rev(old_head + "^"));
    EXPECT_EQ(message_of("HEAD"), "Better message\n\n");

    const auto row = rows().at(0);
    EXPECT_EQ(row.kind, "amend");
    EXPECT_EQ(row.summary, "Amended the last commit: Better message");
    ASSERT_TRUE(row.checkpoint_id.has_value());
    // After the amend the branch no longer reaches the old commit. This ref keeps it reachable, so
    // git will not prune it.
    EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *row.checkpoint_id), old_head);

    // With files: the amended commit takes the chosen file too.
    auto with_file = commit("Better message", true, paths_json({"a.txt"}));
    ASSERT_TRUE(with_file.result) << format_app_error(*with_file.error);
    EXPECT_EQ(repo.git({"show", "HEAD:a.txt"}), "unstaged\n");
    EXPECT_EQ(repo.rev("HEAD^"), repo.rev(old_head + "^"));
    // Two amends with the same message give two checkpoints with the same reason, so the reason is
    // not unique.
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE repository_id = ?1 AND reason = ?2",
                         {id, std::string("Amended the last commit: Better message")}),
              2);
}

TEST_F(CommitFiles, AmendOnADetachedHeadProtectsHead) {
    repo.git({"switch", "--quiet", "--detach"});
    const std::string old_head = repo.head();
    auto answer = commit("Reworded while detached", true, json::array());
    ASSERT_TRUE(answer.result) << format_app_error(*answer.error);
    const auto row = rows().at(0);
    ASSERT_TRUE(row.checkpoint_id.has_value());
    // With no branch checked out, the change is recorded under HEAD itself.
    EXPECT_EQ(row.ref_changes, (std::vector<RefChange>{{"HEAD", old_head, repo.head()}}));
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE ref_name = 'HEAD' AND target = ?1", {old_head}), 1);
    EXPECT_EQ(repo.rev("main"), old_head);  // the branch HEAD left is untouched
}

TEST_F(CommitFiles, RefusalsAreRecordedAsFailedOperations) {
    TestRepo empty(dir / "empty");
    const std::string empty_id = open_in_registry(*state, empty.dir());
    TestRepo bare(dir / "bare.git", {"--bare"});
    const std::string bare_id = open_in_registry(*state, bare.dir());
    struct Case {
        std::string message;
        bool amend;
        json paths;
        std::string repository;
        ErrorKind kind;
        std::string text;
    };
    // Each row breaks one condition. An amend with no paths is normally allowed, so the third
    // fails only because the repository has no commit. The fourth names a tracked file that was
    // not modified, and the fifth a path that climbs out of the working tree.
    const std::vector<Case> cases{
        {" \n\t\n ", false, paths_json({"a.txt"}), id, ErrorKind::InvalidInput, "The commit message is empty."},
        {"m", false, json::array(), id, ErrorKind::InvalidInput, "Choose at least one file to commit."},
        {"m", true, json::array(), empty_id, ErrorKind::InvalidInput, "There is no commit to amend yet."},
        {"m", false, paths_json({"a.txt"}), id, ErrorKind::OperationFailed, "The chosen files have no changes to commit."},
        {"m", false, paths_json({"../outside"}), id, ErrorKind::InvalidInput, "Invalid repository path."},
        {"m", false, paths_json({"a.txt"}), bare_id, ErrorKind::Unsupported,
         "A bare repository has no working tree to commit from."},
    };
    const std::string head = repo.head();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = commit(c.message, c.amend, c.paths, c.repository);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->kind, c.kind);
        EXPECT_EQ(answer.error->message, c.text);
        // The refusal is stored as a failed activity row with the same text as the answer, under
        // the repository the call named.
        const auto row = rows(c.repository).at(0);
        EXPECT_EQ(row.outcome, ActivityOutcome::Failed);
        EXPECT_EQ(row.message, c.text);
        EXPECT_EQ(row.kind, c.amend ? "amend" : "commit");
        EXPECT_FALSE(row.checkpoint_id.has_value());
    }
    EXPECT_EQ(repo.head(), head);
    // The cases include a refused amend, and it leaves no checkpoint behind either.
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints"), 0);

    // Missing keys are the shell's refusal; the body never runs.
    auto missing = call_command(operations_commands(), *state, "commit_files",
                                {{"repositoryId", id}, {"message", "m"}, {"paths", json::array()}});
    EXPECT_TRUE(missing.rejection);
}

TEST_F(CommitFiles, StagingStagesExactlyThePathsAndItsRefusalsRecordNothing) {
    repo.write("a.txt", "a2\n");
    repo.write("b.txt", "b2\n");
    // A name that git would read as an option if it were passed without protection. It sorts
    // before a.txt because '-' comes before letters.
    repo.write("-n", "looks like an option\n");
    auto staged_answer = stage(paths_json({"a.txt", "-n"}));
    ASSERT_TRUE(staged_answer.result) << format_app_error(*staged_answer.error);
    EXPECT_EQ(*staged_answer.result, nullptr);
    EXPECT_EQ(staged(), "-n\na.txt\n");

    TestRepo bare(dir / "bare.git", {"--bare"});
    const std::string bare_id = open_in_registry(*state, bare.dir());
    struct Case {
        json paths;
        std::string repository;
        std::string text;
    };
    // The first three are turned down by checks with their own wording. The last path is well
    // formed but names no file, so it gets the general staging message. None of these adds an
    // activity row, unlike refused commits.
    for (const auto& c : {Case{json::array(), id, "No files were given."},
                          Case{paths_json({"/etc/passwd"}), id, "Invalid repository path."},
                          Case{paths_json({"a.txt"}), bare_id, "A bare repository has no working tree to stage from."},
                          Case{paths_json({"missing.txt"}), id, "The files were not staged."}}) {
        auto answer = stage(c.paths, c.repository);
        ASSERT_TRUE(answer.error) << c.text;
        EXPECT_EQ(answer.error->message, c.text);
    }
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity"), 0);
    EXPECT_EQ(staged(), "-n\na.txt\n");
}

TEST_F(CommitFiles, DuringAStoppedMergeTheWholeIndexIsCommitted) {
    // Leaves the merge stopped with c.txt in conflict. Git rejects a commit limited to some paths
    // while a merge is in progress, so the command has to commit the index as a whole.
    repo.make_merge_conflict("c.txt");
    repo.write("c.txt", "resolved\n");
    repo.write("a.txt", "also staged\n");
    repo.git({"add", "a.txt"});
    auto answer = commit("Merge other", false, paths_json({"c.txt"}));
    ASSERT_TRUE(answer.result) << format_app_error(*answer.error);
    // With --no-walk just HEAD is examined, and --merges keeps it if it has more than one parent,
    // so 1 means the merge was recorded as such.
    EXPECT_EQ(trimmed(repo.git({"rev-list", "--count", "--no-walk", "--merges", "HEAD"})), "1");
    // a.txt was staged but not chosen, and it still goes into the merge commit.
    EXPECT_EQ(repo.git({"show", "HEAD:a.txt"}), "also staged\n");
    // Git removes MERGE_HEAD when a merge is concluded.
    EXPECT_FALSE(fs::exists(repo.dir() / ".git" / "MERGE_HEAD"));
    EXPECT_EQ(rows().at(0).outcome, ActivityOutcome::Succeeded);
}

// A bisect also leaves state files in .git, but git still allows partial commits during one, so
// the rule for a stopped merge must not apply here.
TEST_F(CommitFiles, DuringABisectOnlyTheChosenFilesAreCommitted) {
    repo.git({"bisect", "start"});
    repo.write("a.txt", "a2\n");
    repo.write("b.txt", "b2\n");
    repo.git({"add", "b.txt"});
    auto answer = commit("Only a", false, paths_json({"a.txt"}));
    ASSERT_TRUE(answer.result) << format_app_error(*answer.error);
    EXPECT_EQ(repo.git({"show", "--format=", "--name-only", "HEAD"}), "a.txt\n");
    EXPECT_EQ(staged(), "b.txt\n");
    repo.git({"bisect", "reset"});
}

TEST_F(CommitFiles, GitsOwnRefusalsKeepTheirExplanations) {
    // A stale index.lock: nothing is changed and the lock is left alone.
    const std::string head = repo.head();
    repo.write("a.txt", "a2\n");
    // Git creates index.lock before it rewrites the index and gives up if the file already exists,
    // as it would while another git process is at work.
    write_file(repo.dir() / ".git" / "index.lock", "");
    auto locked = commit("m", false, paths_json({"a.txt"}));
    ASSERT_TRUE(locked.error);
    EXPECT_EQ(locked.error->message, "The repository is locked by another Git process.");
    EXPECT_EQ(rows().at(0).message, "The repository is locked by another Git process.");
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(staged(), "");
    auto locked_amend = commit("m", true, json::array());
    EXPECT_EQ(locked_amend.error->message, "The repository is locked by another Git process.");
    EXPECT_FALSE(rows().at(0).checkpoint_id.has_value());  // nothing moved: the checkpoint went
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints"), 0);
    EXPECT_TRUE(fs::exists(repo.dir() / ".git" / "index.lock"));
    fs::remove(repo.dir() / ".git" / "index.lock");

    // No identity: git's own explanation.
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
        unsetenv(name);
    }
    // Stops git from making up an identity from the user and host name, which would let the commit
    // succeed on some machines.
    repo.git({"config", "user.useConfigOnly", "true"});
    auto anonymous = commit("m", false, paths_json({"a.txt"}));
    ASSERT_TRUE(anonymous.error);
    EXPECT_EQ(anonymous.error->kind, ErrorKind::OperationFailed);
    EXPECT_EQ(anonymous.error->message, "Git does not know your name and email address yet.");
    EXPECT_EQ(rows().at(0).outcome, ActivityOutcome::Failed);
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(staged(), "a.txt\n");  // staging happened and stays
    // The environment belongs to the whole process. An identity is needed again for the hook case
    // below and for tests that run later.
    setenv("GIT_AUTHOR_NAME", "Test Author", 1);
    setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
    setenv("GIT_COMMITTER_NAME", "Test Committer", 1);
    setenv("GIT_COMMITTER_EMAIL", "committer@example.com", 1);

    // A hook that refuses: the generic failure becomes the commit's headline with git's text.
    write_file(repo.dir() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho refused by hook >&2\nexit 1\n");
    set_executable(repo.dir() / ".git" / "hooks" / "pre-commit");
    // Without trust the hook's presence alone would be refused with TrustRequired, and the hook
    // would never get to run.
    set_trusted(*state, id, true);
    auto hooked = commit("m", false, paths_json({"a.txt"}));
    ASSERT_TRUE(hooked.error);
    EXPECT_EQ(hooked.error->message, "The commit was not created.");
    // The detail is what the hook wrote to stderr, without the line end that echo adds.
    EXPECT_EQ(hooked.error->detail, "refused by hook");
}

TEST_F(CommitFiles, AnUntrustedRepositoryWithAHookIsRefusedBeforeAnythingHappens) {
    write_file(repo.dir() / ".git" / "hooks" / "post-commit", "#!/bin/sh\ntouch ran\n");
    set_executable(repo.dir() / ".git" / "hooks" / "post-commit");
    repo.write("a.txt", "a2\n");
    const std::string head = repo.head();
    // Both commands run while this list is being built, before the loop checks the first answer.
    // Staging is refused too, although git add does not run a post-commit hook, so the gate
    // depends on the hook being there and not on the command using it.
    for (auto* answer : {new CommandAnswer(commit("m", false, paths_json({"a.txt"}))),
                         new CommandAnswer(stage(paths_json({"a.txt"})))}) {
        std::unique_ptr<CommandAnswer> owned(answer);
        ASSERT_TRUE(answer->error);
        EXPECT_EQ(answer->error->kind, ErrorKind::TrustRequired);
        EXPECT_EQ(answer->error->message, "This repository defines its own programs that Git would run.");
    }
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(staged(), "");
    EXPECT_FALSE(fs::exists(repo.dir() / "ran"));
    // This refusal writes no activity row, unlike the refusals that come from the commit itself.
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity"), 0);
}

TEST_F(CommitFiles, ARefusedCommitNeverRunsASubmodulesOwnFilter) {
    TestRepo library(dir / "library");
    library.commit_file("lib.txt", "lib\n", "lib");
    // Newer git versions refuse to clone submodules from local paths by default, so the file
    // protocol is allowed for this one command.
    RunResult added = repo.git_result({"-c", "protocol.file.allow=always", "submodule", "--quiet", "add",
                                       library.dir().string(), "lib"});
    ASSERT_EQ(added.status, 0) << added.err;
    repo.commit("add submodule");
    // The submodule's own configuration defines a filter for its files, and a file there changed.
    const fs::path sub = repo.dir() / "lib";
    const fs::path marker = dir / "filter-ran";
    // The clean command creates the marker and then passes the content through unchanged, so the
    // marker tells whether the filter ran. The setting goes into the submodule's own
    // configuration, not that of the outer repository.
    RunResult configured = run_program(
        {"git", "config", "filter.probe.clean", "sh -c 'touch " + marker.string() + "; cat'"}, sub);
    ASSERT_EQ(configured.status, 0) << configured.err;
    write_file(sub / ".gitattributes", "* filter=probe\n");
    write_file(sub / "lib.txt", "LIB\n");  // same size: git must read the content through the filter
    // The repository is trusted so that the gate lets the call through. The missing marker then
    // has to come from how git is invoked.
    set_trusted(*state, id, true);

    // a.txt is unmodified, so there is nothing to commit. Git can still look at the state of the
    // submodule on the way to that answer, which is when the filter could run.
    auto answer = commit("m", false, paths_json({"a.txt"}));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, "The chosen files have no changes to commit.");
    EXPECT_FALSE(fs::exists(marker));

    // Without the setting git would have run it: the test repository really exercises the filter.
    RunResult plain = repo.git_result({"commit", "--quiet", "--only", "a.txt", "-m", "m"});
    // Status 1 means this commit was refused as well, so the two runs differ in the marker and not
    // in the outcome.
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(fs::exists(marker));
}

// Commits the same text twice, through the command here and through git's --message argument in
// the twin, and requires the stored messages to be identical.
TEST_F(CommitFiles, TheRecordedMessageIsWhatTheArgumentFormRecords) {
    TestRepo twin(dir / "twin");
    twin.commit_file("a.txt", "a1\n", "first");
    const std::vector<std::string> messages{
        "\n\n  Leading blank lines\r\n\r\nbody  \t\n\n\n\n# not a comment here\ntrailing spaces   \n\n\n",
        "Subject\twith tab\n\n\xe2\x80\xa6 unicode \xf0\x9f\x98\x80",
        std::string("Before NUL") + '\0' + "after",
    };
    int n = 0;
    for (const auto& message : messages) {
        SCOPED_TRACE(n);
        const std::string file = "f" + std::to_string(n++);
        repo.write(file, "x\n");
        auto answer = commit(message, false, paths_json({file}));
        ASSERT_TRUE(answer.result) << format_app_error(*answer.error);
        twin.write(file, "x\n");
        twin.git({"add", file});
        // A program argument ends at the first NUL, so the twin is given just "Before NUL". When
        // there is no NUL, find returns npos and substr keeps the whole message. Matching results
        // show that the command drops the text after the NUL as well.
        std::string as_argument = message.substr(0, message.find('\0'));
        // This cleanup mode trims blank lines and trailing whitespace but keeps lines starting
        // with '#', which the default mode may strip as comments.
        twin.git({"commit", "--quiet", "--cleanup=whitespace", "--message=" + as_argument});
        // The headers of a raw commit hold parents and times that differ between the repositories.
        // They end at the first blank line, so the comparison starts there and covers just the
        // message.
        EXPECT_EQ(repo.git({"cat-file", "commit", "HEAD"}).substr(repo.git({"cat-file", "commit", "HEAD"}).find("\n\n")),
                  twin.git({"cat-file", "commit", "HEAD"}).substr(twin.git({"cat-file", "commit", "HEAD"}).find("\n\n")));
        EXPECT_EQ(rows().at(0).summary, "Committed: " + commit_summary(message));
    }
    // A message far longer than one argument may be; its file is gone afterwards.
    const fs::path private_tmp = dir / "tmp";
    fs::create_directories(private_tmp);
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. The pointer itself is used
    // later just to tell whether the variable was set at all.
    const std::string saved_tmp = saved ? saved : "";
    setenv("TMPDIR", private_tmp.c_str(), 1);
    repo.write("big", "x\n");
    // 307200 bytes, while Linux limits a single argument to 131072, so the message cannot travel
    // on the command line.
    const std::string huge(300 * 1024, 'm');
    auto big = commit(huge, false, paths_json({"big"}));
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the changed variable for later tests.
    if (saved) {
        setenv("TMPDIR", saved_tmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_TRUE(big.result) << format_app_error(*big.error);
    EXPECT_EQ(message_of("HEAD"), huge + "\n\n");
    EXPECT_TRUE(fs::is_empty(private_tmp));
}

TEST(CommitSummary, FirstLineTrimmedAndCut) {
    const std::string line72(72, 'x');
    struct Case {
        std::string message;
        std::string summary;
    };
    // The limit is 72 characters, not bytes. Exactly 72 stay whole, while 100 become 72 plus an
    // ellipsis. In the case with 71 z and two accented letters, the 72nd character takes two
    // bytes, so a cut after 72 bytes would split it; the expected text keeps it whole and drops
    // the 73rd.
    for (const auto& c : {Case{"  \n\n  Subject line  \nbody", "Subject line"},
                          Case{"Windows line\r\nbody", "Windows line"},
                          Case{line72, line72},
                          Case{std::string(100, 'y'), std::string(72, 'y') + "\u2026"},
                          Case{std::string(80, 'y') + "\n", std::string(72, 'y') + "\u2026"},
                          Case{std::string(71, 'z') + "\u00e9\u00e9", std::string(71, 'z') + "\u00e9\u2026"},
                          Case{"\u00e9t\u00e9", "\u00e9t\u00e9"}}) {
        EXPECT_EQ(commit_summary(c.message), c.summary) << c.message;
    }
}

TEST(OperationsCommands, AreInTheDispatchersTable) {
    const auto table = command_table();
    for (std::string_view name : {"list_activity", "stage_paths", "commit_files", "list_checkpoints", "delete_checkpoint"}) {
        // Exactly one entry per name: none would leave the command unreachable, and a second would
        // make the lookup by name ambiguous.
        EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const CommandSpec& spec) { return spec.name == name; }), 1)
            << name;
    }
}
