// The preview sandbox and what runs inside it: merge-tree, name-status and settings parsers on real
// and malformed output, the sandbox's isolation and budget, merges and replays on real repositories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "preview/queries.hpp"
#include "preview/sandbox.hpp"
#include "preview/sandbox_sweep.hpp"
#include "preview/simulate.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A full id of 40 digits. The parser must hand it back unchanged, while the seven-digit one below
// is refused.
const std::string kTree = "948ff5569bc39d4be8d11a66c4946a88541b7318";

// Points $TMPDIR at a folder of the test's own while it lives.
class PrivateTemporaryFolder {
public:
    // The old value is copied into a string first, because the pointer from getenv may not survive
    // setenv. An unset variable is kept apart from an empty one. folder_ is already built when the
    // body runs, so it is not created inside itself.
    PrivateTemporaryFolder() : previous_(std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt) {
        setenv("TMPDIR", folder_.path().c_str(), 1);
    }
    // Runs before folder_ is destroyed, so the variable is put back before its folder disappears.
    ~PrivateTemporaryFolder() {
        if (previous_) setenv("TMPDIR", previous_->c_str(), 1);
        else unsetenv("TMPDIR");
    }
    const fs::path& path() const { return folder_.path(); }

private:
    TempDir folder_;
    std::optional<std::string> previous_;
};

// Takes any revision Git understands and resolves it to a full id before reading. A failure throws
// from value() and ends the test.
ProposedCommit record(TestRepo& repo, const std::string& rev) {
    return read_commit(repo.dir(), repo.rev(rev)).value();
}

}  // namespace

// The input has three parts: the tree id, the conflicted paths up to an empty field, then the
// messages. Each message is a path count, that many paths, a type and a text. Only an unusable
// tree id makes the whole output unreadable; damage further on costs just the messages it touches.
TEST(MergeTreeOutput, ParsesRealAndMalformedOutput) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::vector<PreviewConflict>> expected;  // none: unreadable
    };
    // The s suffix keeps the NUL bytes, which a plain literal would end at. Pieces such as "\0"
    // "1" are split because "\01" would be read as one octal escape. In the real sample the
    // Auto-merging message is skipped, and the message with count 2 gives one conflict with the
    // paths h and g. A listed path that no message names still yields an "unknown" conflict, and
    // b, listed twice, appears once.
    const std::vector<Case> cases = {
        {"clean", kTree + "\0\0"s, std::vector<PreviewConflict>{}},
        {"tree only, no NUL", kTree + "\n", std::vector<PreviewConflict>{}},
        // git 2.47: a content conflict in f and a rename/delete of g to h.
        {"real conflicts",
         kTree + "\0f\0h\0\0" "1\0f\0Auto-merging\0Auto-merging f\n\0" "1\0f\0CONFLICT (contents)\0CONFLICT (content): Merge conflict in f\n\0"
                 "2\0h\0g\0CONFLICT (rename/delete)\0CONFLICT (rename/delete): g renamed to h in o, but deleted in main.\n\0"s,
         std::vector<PreviewConflict>{
             {{"f"}, "contents", "CONFLICT (content): Merge conflict in f", std::nullopt},
             {{"h", "g"}, "rename/delete", "CONFLICT (rename/delete): g renamed to h in o, but deleted in main.", std::nullopt}}},
        {"conflicted path named by no message",
         kTree + "\0a\0b\0b\0\0" "1\0a\0CONFLICT (modify/delete)\0m\0"s,
         std::vector<PreviewConflict>{{{"a"}, "modify/delete", "m", std::nullopt},
                                      {{"b"}, "unknown", "Git reported a conflict in these files.", std::nullopt}}},
        {"count x ends the messages",
         kTree + "\0a\0\0" "1\0a\0CONFLICT (content)\0m\0x\0a\0CONFLICT (content)\0n\0"s,
         std::vector<PreviewConflict>{{{"a"}, "content", "m", std::nullopt}}},
        {"message cut short is dropped", kTree + "\0a\0\0" "+1\0a\0CONFLICT (content)\0"s,
         std::vector<PreviewConflict>{{{"a"}, "unknown", "Git reported a conflict in these files.", std::nullopt}}},
        {"other messages are no conflicts", kTree + "\0\0" "0\0CONFLICT (\0m\0" "0\0CONFLICT (x\0m\0" "0\0Auto-merging\0m\0"s,
         std::vector<PreviewConflict>{}},
        {"no tree", "\0"s, std::nullopt},
        {"short tree", "948ff55\0\0"s, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_merge_tree_output(c.bytes);
        if (!c.expected) {
            EXPECT_FALSE(parsed) << c.name;
            // Nothing further can be compared for an unreadable case, and c.expected must not be
            // dereferenced when it is empty.
            continue;
        }
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->tree, kTree) << c.name;
        EXPECT_EQ(parsed->conflicts, *c.expected) << c.name;
    }
}

// A rename or copy takes two paths, old then new, and other states take one. R087 is cut to R, the
// stray empty field is skipped, and the last A has no path and is dropped, which leaves three
// entries.
TEST(NameStatusOutput, KeepsFiveHundredCountsAllAndReadsRenames) {
    auto list = parse_name_status("M\0a.txt\0R087\0old.txt\0new.txt\0\0C100\0x\0y\0A\0"s);
    ASSERT_EQ(list.changes.size(), 3u);
    EXPECT_EQ(list.total, 3u);
    EXPECT_EQ(list.changes[0], (PreviewFileChange{"a.txt", std::nullopt, "M"}));
    EXPECT_EQ(list.changes[1], (PreviewFileChange{"new.txt", "old.txt", "R"}));
    EXPECT_EQ(list.changes[2], (PreviewFileChange{"y", "x", "C"}));

    std::string many;
    // The closing NUL is added as a char, since a literal "\0" would add nothing. Of the 750
    // entries 500 are kept, while the total still counts them all.
    for (int i = 0; i < 750; ++i) many += "A\0f"s + std::to_string(i) + '\0';
    auto big = parse_name_status(many);
    EXPECT_EQ(big.changes.size(), 500u);
    EXPECT_EQ(big.total, 750u);
}

TEST(SandboxSettings, CopiesPlainValuesOnceWithTheLastOccurrenceWinning) {
    // The anchors and escaped dots keep longer or similar names out. The names are in lower case
    // because Git matches the pattern against names in that form.
    EXPECT_EQ(sandbox_settings_pattern(),
              "^(merge\\.renames|merge\\.directoryrenames|merge\\.renamelimit|diff\\.renames|diff\\.renamelimit|"
              "core\\.ignorecase|core\\.precomposeunicode)$");
    // Each entry is a name, a newline and a value, closed by NUL; a name with no newline means
    // true. "a b" and "x=y" are left out as not plain, while an empty value is kept.
    // Merge.RenameLimit is the same name as merge.renamelimit, so 2000 replaces 1000 and takes the
    // later position, after core.ignorecase.
    auto settings = parse_sandbox_settings(
        "merge.renamelimit\n1000\0merge.renames\ncopies\0core.ignorecase\0diff.renames\na b\0"
        "Merge.RenameLimit\n2000\0diff.renamelimit\nx=y\0merge.directoryrenames\n\0"s);
    EXPECT_EQ(settings, (SandboxSettings{{"merge.renames", "copies"},
                                         {"core.ignorecase", "true"},
                                         {"merge.renamelimit", "2000"},
                                         {"merge.directoryrenames", ""}}));
    EXPECT_TRUE(parse_sandbox_settings("").empty());
}

TEST(PreviewSandbox, BorrowsObjectsCopiesSettingsAndGoesAwayWhenDropped) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string tip = repo.commit_file("a.txt", "1\n", "one");
    repo.git({"config", "merge.renameLimit", "1000"});
    repo.git({"config", "merge.renames", "copies"});
    // A value with a space is not plain, so diff.renames must be missing from the sandbox settings
    // below.
    repo.git({"config", "diff.renames", "with space"});
    // Written by hand because the git config command stores a value with each name, and the case
    // needed here is a bare name, which means true.
    write_file(repo.dir() / ".git/config", read_file(repo.dir() / ".git/config") + "[core]\n\tprecomposeunicode\n");
    const Repository repository = describe_repository(repo);
    // Declared after the repository and before the sandbox, so the folder holds nothing but what
    // the sandbox creates and can be checked for emptiness at the end.
    PrivateTemporaryFolder tmp;
    fs::path folder;
    {
        auto sandbox = create_preview_sandbox(repository);
        ASSERT_TRUE(sandbox) << format_app_error(sandbox.error());
        folder = sandbox->folder();
        EXPECT_EQ(folder.parent_path(), tmp.path());
        EXPECT_TRUE(folder.filename().string().starts_with("tessellary-preview-"));
        // The prefix has 19 characters, which leaves six for the part that makes the name unique.
        EXPECT_EQ(folder.filename().string().size(), 25u);
        // Git reads this file as one object folder per line. The sandbox can thus use the real
        // repository's objects without copying them.
        EXPECT_EQ(read_file(folder / "objects/info/alternates"), (repository.common_dir / "objects").string() + "\n");
        EXPECT_FALSE(fs::exists(folder / "hooks"));
        EXPECT_EQ(sandbox->settings, (SandboxSettings{{"merge.renamelimit", "1000"},
                                                      {"merge.renames", "copies"},
                                                      {"core.precomposeunicode", "true"}}));
        // The commit was never copied into the sandbox, so finding its tree proves that the
        // borrowed object folder works.
        EXPECT_EQ(sandbox_tree_of(*sandbox, tip).value(), repo.rev("HEAD^{tree}"));

        auto command = sandbox_git_command(*sandbox).value();
        // Settings travel as -c options on each command. The two fixed ones come first and point
        // attributes and hooks at /dev/null, so the user's own do not affect a preview.
        EXPECT_EQ(command.args, (std::vector<std::string>{"-c", "core.attributesFile=/dev/null", "-c",
                                                          "core.hooksPath=/dev/null", "-c", "merge.renamelimit=1000", "-c",
                                                          "merge.renames=copies", "-c", "core.precomposeunicode=true"}));
        EXPECT_EQ(command.cwd, folder);
        // The timeout is what remains until the sandbox's deadline, so all commands of one preview
        // share a single budget.
        EXPECT_GT(command.timeout, 80s);

        sandbox->deadline = std::chrono::steady_clock::now() + 1s;
        auto late = sandbox_git_command(*sandbox).value();
        EXPECT_LE(late.timeout, 1s);
        EXPECT_GT(late.timeout, 0s);
        // Once the deadline has passed no command is built at all. The caller gets the timeout
        // error instead of a command with a zero or negative limit.
        sandbox->deadline = std::chrono::steady_clock::now() - 1ms;
        auto over = sandbox_git_command(*sandbox);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), make_error(ErrorKind::Timeout, "The preview took too long and was stopped."));
        // An object the real repository lacks is never fetched.
        EXPECT_FALSE(sandbox_tree_of(PreviewSandbox(std::move(*sandbox)), std::string(40, '1')));
    }
    // The sandbox was moved into a temporary, so both that object and the moved-from one have
    // ended by now, and the folder must be gone after the two.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Refusal has to come before anything is created, which the empty temporary folder at the end
// confirms.
TEST(PreviewSandbox, RefusesAnUnusableObjectFolderWithoutMakingOne) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("a.txt", "1\n", "one");
    PrivateTemporaryFolder tmp;
    // The object folder's path is written as one line of the alternates file. A relative path
    // would be looked up from another place, and a line feed would split the path into two
    // entries.
    for (const fs::path& common : {fs::path("relative/.git"), dir.path() / "line\nfeed/.git"}) {
        Repository repository = describe_repository(repo);
        repository.common_dir = common;
        auto sandbox = create_preview_sandbox(repository);
        ASSERT_FALSE(sandbox);
        EXPECT_EQ(sandbox.error(), make_error(ErrorKind::Unsupported,
                                              "The repository's folder path cannot be used for a sandbox preview."));
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Main and other both change f.txt, so they conflict. The clean branch starts one commit below
// main's tip and adds only g.txt, so it merges without one.
TEST(MergeSimulation, CleanConflictingAndReplayedCommits) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    const std::string theirs = repo.make_conflicting_branch("other", "f.txt", "ours\n", "theirs\n");
    const std::string ours = repo.head();
    repo.branch("clean", "HEAD~1");
    repo.switch_to("clean");
    const std::string clean = repo.commit_file("g.txt", "g\n", "g");
    repo.switch_to("main");
    auto sandbox = create_preview_sandbox(describe_repository(repo)).value();

    auto merged = simulate_merge(sandbox, std::nullopt, ours, clean, ours).value();
    EXPECT_TRUE(merged.conflicts.empty());
    Preview preview;
    // Two trees are compared, main's own and the merged one, so main's change to f.txt does not
    // show and g.txt is the single addition. The call also fills in the total and the result tree.
    ASSERT_TRUE(changed_files_between(preview, sandbox, sandbox_tree_of(sandbox, ours).value(), merged.tree));
    EXPECT_EQ(*preview.changed_files, (std::vector<PreviewFileChange>{{"g.txt", std::nullopt, "A"}}));
    EXPECT_EQ(preview.changed_files_total, 1u);
    EXPECT_EQ(preview.result_tree, merged.tree);

    // A conflict is part of a successful result, not an error, so value() is fine here and the
    // conflicts are read from the list.
    auto conflicted = simulate_merge(sandbox, std::nullopt, ours, theirs, ours).value();
    ASSERT_EQ(conflicted.conflicts.size(), 1u);
    EXPECT_EQ(conflicted.conflicts[0].paths, std::vector<std::string>{"f.txt"});
    EXPECT_EQ(conflicted.conflicts[0].message, "CONFLICT (content): Merge conflict in f.txt");

    // Only full ids are accepted. A name such as HEAD would be resolved inside the sandbox and not
    // in the real repository.
    EXPECT_EQ(simulate_merge(sandbox, std::nullopt, "HEAD", theirs, ours).error(), make_error(ErrorKind::InvalidInput, "Invalid object id."));
    // An object the real repository lacks: git refuses (nothing is fetched) and prints no tree.
    EXPECT_EQ(simulate_merge(sandbox, std::nullopt, ours, std::string(40, '1'), ours).error(), merge_simulation_unreadable());
    // Without a detail, the old message becomes the detail of the new error, so the cause is not
    // lost.
    EXPECT_EQ(merge_simulation_failed(make_error(ErrorKind::GitFailed, "Git reported an error.")),
              with_detail(make_error(ErrorKind::Unsupported, "Git could not simulate this merge."), "Git reported an error."));
    // An existing detail is kept in place of the message "x", with the user name and password in
    // its address blanked out.
    EXPECT_EQ(merge_simulation_failed(with_detail(make_error(ErrorKind::GitFailed, "x"), "fatal: https://u:p@h/ no")).detail,
              "fatal: https://[redacted]@h/ no");
    // A timeout passes through unchanged, so running out of budget is not reported as a merge Git
    // cannot simulate.
    EXPECT_EQ(merge_simulation_failed(make_error(ErrorKind::Timeout, "t")), make_error(ErrorKind::Timeout, "t"));
}

// Commits go in oldest first and the nodes come out newest first, while the preview numbers follow
// the order of replay. That is why nodes[2] is preview:0.
TEST(CommitReplay, DropsChangesAlreadyThereAndStopsAtTheFirstConflict) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.branch("topic");
    repo.switch_to("topic");
    repo.commit_file("a.txt", "a\n", "first");
    repo.commit_file("b.txt", "b\n", "second");
    // This commit was empty from the start and must survive the replay, unlike "second", which
    // becomes empty only because main already has its change.
    repo.git({"commit", "--allow-empty", "-m", "empty"});
    repo.commit_file("c.txt", "c\n", "third");
    repo.switch_to("main");
    repo.commit_file("b.txt", "b\n", "second upstream");
    repo.commit_file("f.txt", "main\n", "main change");
    auto sandbox = create_preview_sandbox(describe_repository(repo)).value();
    const std::string onto = repo.head();
    // In order: first, second, empty, third. Four commits go in and three nodes come out, since
    // second is dropped.
    std::vector<ProposedCommit> commits{record(repo, "topic~3"), record(repo, "topic~2"), record(repo, "topic~1"),
                                        record(repo, "topic")};

    auto replayed = replay_commits(sandbox, onto, commits);
    ASSERT_TRUE(replayed) << format_app_error(replayed.error());
    auto replay = *replayed;
    ASSERT_EQ(replay.nodes.size(), 3u);
    EXPECT_EQ(replay.nodes[2], (ProposedCommit{"preview:0", {onto}, "first", "Test Author", ProposedCommitState::Created, commits[0].id}));
    // Dropped commits use up no number: "empty" follows "first" directly and is preview:1.
    EXPECT_EQ(replay.nodes[1].id, "preview:1");
    EXPECT_EQ(replay.nodes[1].subject, "empty");
    EXPECT_EQ(replay.nodes[1].state, ProposedCommitState::Created);
    EXPECT_EQ(replay.nodes[0].parents, std::vector<std::string>{"preview:1"});
    EXPECT_EQ(replay.nodes[0].replaces, commits[3].id);
    // The dropped commit is listed under its real id with a reason, so the user can see why it is
    // missing from the graph.
    EXPECT_EQ(replay.dropped, (std::vector<DroppedCommit>{{commits[1].id, "second",
                                                            "Its changes are already there, so it would become empty and is left out."}}));
    EXPECT_TRUE(replay.conflicts.empty());
    ASSERT_TRUE(replay.result_tree);

    // The same commits onto a tip whose f.txt differs: the third change to f.txt conflicts.
    repo.switch_to("topic");
    repo.commit_file("f.txt", "topic\n", "touch f");
    repo.commit_file("d.txt", "d\n", "after");
    // In order: third, touch f, after. Third applies, touch f meets main's change to f.txt and
    // conflicts, and after is not tried.
    commits = {record(repo, "topic~2"), record(repo, "topic~1"), record(repo, "topic")};
    auto stopped_result = replay_commits(sandbox, onto, commits);
    ASSERT_TRUE(stopped_result) << format_app_error(stopped_result.error());
    auto stopped = *stopped_result;
    // Commits behind the conflict still get nodes, so the graph shows the whole chain and not just
    // the part that was replayed.
    ASSERT_EQ(stopped.nodes.size(), 3u);
    EXPECT_EQ(stopped.nodes[2].state, ProposedCommitState::Created);
    EXPECT_EQ(stopped.nodes[1].state, ProposedCommitState::Conflicted);
    EXPECT_EQ(stopped.nodes[0].state, ProposedCommitState::Pending);
    // A pending commit is linked to the conflicted one before it, even though no tree exists for
    // either.
    EXPECT_EQ(stopped.nodes[0].parents, std::vector<std::string>{"preview:1"});
    ASSERT_EQ(stopped.conflicts.size(), 1u);
    EXPECT_EQ(stopped.conflicts[0].commit, commits[1].id);
    // There is no final tree when the replay stops early, so the optional stays unset instead of
    // holding a partial result.
    EXPECT_FALSE(stopped.result_tree);

    // Two commits sit on top of main's first one, so main~2 has no parent. Replaying needs the
    // parent to know what the commit changed.
    auto root = read_commit(repo.dir(), repo.rev("main~2")).value();
    EXPECT_EQ(replay_commits(sandbox, onto, {root}).error().message, "A commit without a parent cannot be replayed here.");

    // This builds the nodes from the list alone, with no sandbox. Touch f is therefore marked
    // Created here, although the replay above found that it conflicts. The order is again newest
    // first.
    auto planned = planned_graph_nodes({commits[0], commits[1]}, onto);
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0], (ProposedCommit{"preview:1", {"preview:0"}, "touch f", "Test Author", ProposedCommitState::Created, commits[1].id}));
    EXPECT_EQ(planned[1].parents, std::vector<std::string>{onto});
}

TEST(PreviewQueries, ResolvesNamesAndReadsCommitLists) {
    TempDir dir;
    TestRepo repo(dir / "r");
    // Gives c0 to c25, one more than the limit of 25 used below. The content differs each time, so
    // no commit is empty.
    for (int i = 0; i < 26; ++i) repo.commit_file("f.txt", std::to_string(i), "c" + std::to_string(i));
    repo.git({"tag", "v1"});
    const fs::path root = repo.dir();
    const std::string head = repo.head();

    EXPECT_EQ(resolve_local_branch(root, "main")->name, "refs/heads/main");
    EXPECT_EQ(resolve_local_branch(root, "nope").error().message, "There is no local branch named nope.");
    // A leading dash is refused with its own message, since Git could take such a name for an
    // option.
    EXPECT_EQ(resolve_local_branch(root, "-x").error().message, "Choose a local branch.");
    EXPECT_EQ(resolve_local_branch(root, "a..b").error().message, "That is not a valid branch name.");
    // A revision has to be a full ref name or a full id. The label is the short form for display:
    // the ref without its prefix, or the first seven digits of the id.
    auto tag = resolve_revision(root, "refs/tags/v1").value();
    EXPECT_EQ(tag.label, "v1");
    EXPECT_EQ(tag.id, head);
    auto id = resolve_revision(root, head).value();
    EXPECT_EQ(id.label, head.substr(0, 7));
    EXPECT_EQ(id.name, head);
    // A bare branch name is refused here although resolve_local_branch accepts it, and so is HEAD.
    for (const char* bad : {"main", "refs/heads/-x", "refs/heads/", "HEAD"})
        EXPECT_EQ(resolve_revision(root, bad).error().message, "Choose a branch, tag or commit.") << bad;
    EXPECT_EQ(resolve_revision(root, "refs/heads/gone").error().message, "gone does not exist.");
    EXPECT_EQ(resolve_revision(root, std::string(40, 'a')).error().message, "That commit does not exist.");

    // The 26 commits exceed the limit by one, so 25 are returned, newest first, and the list is
    // marked as truncated.
    auto list = read_commit_list(root, {head}, 25).value();
    EXPECT_EQ(list.commits.size(), 25u);
    EXPECT_TRUE(list.truncated);
    EXPECT_EQ(list.commits[0].subject, "c25");
    EXPECT_EQ(list.commits[0].parents, std::vector<std::string>{repo.rev("HEAD~1")});
    // Leaving out c0 makes exactly 25. A full list is not by itself truncated, so the count
    // returned cannot be used as the test for more.
    auto exact = read_commit_list(root, {head, "^" + repo.rev("HEAD~25")}, 25).value();
    EXPECT_EQ(exact.commits.size(), 25u);
    EXPECT_FALSE(exact.truncated);
    EXPECT_TRUE(read_commit(root, repo.rev("HEAD~25"))->parents.empty());
    EXPECT_EQ(rev_list_count(root, {head}).value(), 26u);
    EXPECT_TRUE(is_ancestor(root, repo.rev("HEAD~3"), head).value());
    // "No" is an ordinary answer here and not an error, so value() does not throw.
    EXPECT_FALSE(is_ancestor(root, head, repo.rev("HEAD~3")).value());

    // A record has four fields: id, parents, author and subject. The empty second field means no
    // parents, "a c" means two, and the last record breaks off after its id and is dropped.
    EXPECT_EQ(parse_commit_records("a\0\0n\0s\0b\0a c\0m\0t\0c\0"s, 5).commits.size(), 2u);
}

// At most one spare is seen here. Taking it empties the slot, and its settings are replaced by
// those the caller asks for.
TEST(PreviewSandbox, ASpareMadeAheadIsTakenOnceWithTheSettingsAskedFor) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string tip = repo.commit_file("a.txt", "1\n", "one");
    const Repository repository = describe_repository(repo);
    PrivateTemporaryFolder tmp;
    EXPECT_EQ(spare_settings(repository), std::nullopt);
    prepare_spare_sandbox(repository, {{"merge.renames", "false"}});
    EXPECT_EQ(spare_settings(repository), (SandboxSettings{{"merge.renames", "false"}}));
    // The listing is copied into a vector before the take, so the spare's path can be compared
    // with the folder handed out later.
    const auto made = std::vector(fs::directory_iterator(tmp.path()), fs::directory_iterator());
    ASSERT_EQ(made.size(), 1u);
    {
        auto taken = take_preview_sandbox(repository, {{"merge.renamelimit", "10"}});
        ASSERT_TRUE(taken) << format_app_error(taken.error());
        EXPECT_EQ(taken->folder(), made.front().path());
        // The spare was prepared with merge.renames=false, and nothing of that may be left over in
        // the sandbox the caller gets.
        EXPECT_EQ(taken->settings, (SandboxSettings{{"merge.renamelimit", "10"}}));
        EXPECT_EQ(sandbox_tree_of(*taken, tip).value(), repo.rev("HEAD^{tree}"));
        // The slot is already empty while the taken sandbox is still alive, so a second caller
        // cannot be given the same folder.
        EXPECT_EQ(spare_settings(repository), std::nullopt);
        // With no spare left, the take still succeeds by making a new sandbox, at the cost of
        // creating it on the spot.
        auto fresh = take_preview_sandbox(repository, {});
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh->folder(), taken->folder());
    }
    // Both sandboxes have removed their folders, and no new spare was made behind the caller's
    // back.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}
