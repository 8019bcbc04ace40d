/*
 * Tests how a repository's current state is read: HEAD, the working tree status, the upstream
 * counts, a stopped operation such as a merge, and the list of worktrees. The parser tests feed
 * hand-written Git output straight into the parsing functions, which makes malformed and rare
 * records easy to cover. The others build real repositories, bring them into a given condition
 * with Git commands and compare the JSON or the structures read back. A Repository description,
 * usually from describe_repository, is what the readers start from, and its trust flag decides
 * whether the repository's own filters may run.
 */
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/exec.hpp"
#include "repository/state.hpp"
#include "repository/status.hpp"
#include "repository/worktrees.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using Json = nlohmann::ordered_json;

namespace {

// Ends every part with a NUL, as Git does in its -z output. A path that holds blanks thus needs no
// quoting, and an empty part becomes an empty record.
std::string records(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        out.append(p);
        out.push_back('\0');
    }
    return out;
}

// On failure the error is recorded and null returned, so the comparison in the calling test fails
// too instead of crashing here.
Json state_json(const TestRepo& repo, bool trusted = false) {
    auto state = read_repository_state(describe_repository(repo, trusted));
    if (!state) {
        ADD_FAILURE() << format_app_error(state.error());
        return nullptr;
    }
    return repository_state_to_json(*state);
}

// The status entries as "kind index worktree path" lines, for compact comparisons.
std::vector<std::string> entry_lines(const Json& state) {
    std::vector<std::string> lines;
    for (const auto& e : state["status"]["entries"]) {
        std::string line = e["kind"].get<std::string>() + " " + e["index"].get<std::string>() + " " +
                           e["worktree"].get<std::string>() + " " + e["path"]["display"].get<std::string>();
        // The two suffixes appear only when the entry has the key, so a comparison also notices an
        // unexpected one. A rename reads "tracked renamed unmodified new <- old" and a conflict
        // ends in its code, as in "[UU]".
        if (e.contains("origPath")) line += " <- " + e["origPath"]["display"].get<std::string>();
        if (e.contains("conflict")) line += " [" + e["conflict"].get<std::string>() + "]";
        lines.push_back(line);
    }
    return lines;
}

const std::string kStatusError = "Could not understand Git's status output.";

}  // namespace

// Runs one output with all the record types through the parser, then checks the entries in their
// original order.
TEST(StatusParser, ReadsEveryRecordKindAndTheUpstream) {
    const std::string h = std::string(40, 'a');
    // The path is whatever follows the fixed fields, so its double blank must survive. A "2"
    // record takes its old name from the next record, which is why "old name" stands alone. The
    // third field marks a submodule when it starts with S, and the unknown letter x must turn into
    // "unknown" instead of failing.
    const std::string output = records({
        "# branch.oid " + h,
        "# branch.ab +9 -9",  // before any upstream: ignored
        "# branch.head main",
        "# branch.upstream origin/main",
        "# branch.ab +2 -1",
        "1 .M N... 100644 100644 100644 " + h + " " + h + " a file with  blanks",
        "1 AD S.M. 100644 100644 000000 " + h + " " + h + " sub",
        "2 R. N... 100644 100644 100644 " + h + " " + h + " R100 new name",
        "old name",
        "",
        "u UU N... 100644 100644 100644 100644 " + h + " " + h + " " + h + " both",
        "1 xT N... 100644 100644 120000 " + h + " " + h + " odd",
        "? folder/",
        "! ignored",
    });
    auto report = parse_porcelain_status(output);
    ASSERT_TRUE(report) << format_app_error(report.error());
    ASSERT_TRUE(report->upstream);
    // The counts come from the second branch.ab record, since the first stands before any
    // upstream. Both are stored without their sign.
    EXPECT_EQ(*report->upstream, (UpstreamStatus{"origin/main", 2, 1}));
    const Json json = status_report_to_json(*report);
    // Entries carry origPath and conflict only where they apply, and the fourteen records yield
    // seven entries: the branch headers, the empty record and the old name add none of their own.
    EXPECT_EQ(json["entries"].dump(),
              R"([{"path":{"display":"a file with  blanks"},"kind":"tracked","index":"unmodified","worktree":"modified","isSubmodule":false},)"
              R"({"path":{"display":"sub"},"kind":"tracked","index":"added","worktree":"deleted","isSubmodule":true},)"
              R"({"path":{"display":"new name"},"origPath":{"display":"old name"},"kind":"tracked","index":"renamed","worktree":"unmodified","isSubmodule":false},)"
              R"({"path":{"display":"both"},"kind":"conflicted","index":"unmerged","worktree":"unmerged","conflict":"UU","isSubmodule":false},)"
              R"({"path":{"display":"odd"},"kind":"tracked","index":"unknown","worktree":"typeChanged","isSubmodule":false},)"
              R"({"path":{"display":"folder/"},"kind":"untracked","index":"unmodified","worktree":"unmodified","isSubmodule":false},)"
              R"({"path":{"display":"ignored"},"kind":"ignored","index":"unmodified","worktree":"unmodified","isSubmodule":false}])");
    EXPECT_EQ(json["upstream"].dump(), R"({"name":"origin/main","ahead":2,"behind":1})");
}

// A count that cannot be read is left empty on its own; it neither spoils the other count nor
// fails the reading.
TEST(StatusParser, UpstreamCountsAreStrictAndEachMayBeMissing) {
    struct Case {
        std::string counts;
        std::optional<std::uint32_t> ahead, behind;
    };
    // Each count needs its own sign, so "4 3" gives nothing. After that sign one more plus is
    // accepted: "++5 -+6" reads as 5 and 6. Fields are split at blanks, so in "+ 1 -2" the first
    // is a bare plus and the second a 1 without its minus, and both stay empty. 4294967296 is one
    // more than 32 bits can hold, so that count is dropped while the other remains.
    const std::vector<Case> cases{
        {"# branch.ab +0 -0", 0, 0},
        {"# branch.ab +x -3", std::nullopt, 3},
        {"# branch.ab +4", 4, std::nullopt},
        {"# branch.ab 4 3", std::nullopt, std::nullopt},
        {"# branch.ab ++5 -+6", 5, 6},
        {"# branch.ab + 1 -2", std::nullopt, std::nullopt},
        {"# branch.ab +4294967296 -1", std::nullopt, 1},
        {"# branch.ab +1 - 2", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // The upstream record has to come first, because counts that precede it are ignored.
        auto report = parse_porcelain_status(records({"# branch.upstream up/x", c.counts}));
        ASSERT_TRUE(report);
        ASSERT_TRUE(report->upstream) << c.counts;
        EXPECT_EQ(report->upstream->ahead, c.ahead) << c.counts;
        EXPECT_EQ(report->upstream->behind, c.behind) << c.counts;
    }
    // The upstream line alone (a gone upstream) has no counts; no upstream line, no upstream.
    auto gone = parse_porcelain_status(records({"# branch.upstream origin/gone"}));
    ASSERT_TRUE(gone);
    EXPECT_EQ(status_report_to_json(*gone)["upstream"].dump(), R"({"name":"origin/gone","ahead":null,"behind":null})");
    auto none = parse_porcelain_status(records({"# branch.head main", "# branch.ab +1 -1"}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->upstream);
}

// A reading is all or nothing: the last case starts with a good record and still gives no entries.
TEST(StatusParser, MalformedRecordsFailTheWholeReading) {
    const std::string h = std::string(40, 'a');
    // An ordinary "1" record needs nine fields with the path last, a rename needs a following
    // record with the old name, and untracked or ignored records need a path after their mark.
    const std::vector<std::string> bad{
        records({"X what"}),
        records({"1 .M N... 100644 100644 100644 " + h + " " + h}),  // 8 fields
        records({"1 M N... 100644 100644 100644 " + h + " " + h + " f"}),  // one-byte XY
        records({"2 R. N... 100644 100644 100644 " + h + " " + h + " R100 new"}),  // no source record
        records({"u UU N... 100644 100644 100644 " + h + " " + h + " " + h}),  // 10 fields
        records({"?"}),
        records({"1 .M N... 100644 100644 100644 " + h + " " + h + " ok", "!"}),
    };
    for (const auto& output : bad) {
        auto report = parse_porcelain_status(output);
        ASSERT_FALSE(report) << output;
        EXPECT_EQ(report.error(), make_error(ErrorKind::GitFailed, kStatusError));
    }
    // A last record without its NUL is still a record; empty records are skipped.
    auto report = parse_porcelain_status(std::string("\0\0? last", 8));
    ASSERT_TRUE(report);
    ASSERT_EQ(report->entries.size(), 1u);
    EXPECT_EQ(report->entries[0].path.display, "last");
}

// Fixes the whole JSON shape for the simplest case. Absent things are written as null, not left
// out, and a clean tree has an empty list of entries.
TEST(RepositoryState, CleanRepositoryOnItsBranch) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string id = repo.commit_file("a.txt", "a\n", "first");
    const Json state = state_json(repo);
    EXPECT_EQ(state.dump(), R"({"head":{"kind":"branch","refName":"refs/heads/main","shortName":"main","target":")" + id +
                                R"("},"operation":null,"isShallow":false,"isBare":false,"status":{"entries":[],"upstream":null}})");
}

// Commits a base, then changes each file in a different way, so that every entry shows one kind of
// change.
TEST(RepositoryState, DirtyWorkingTreeShowsEveryChangeKind) {
    TempDir dir;
    TestRepo repo(dir / "r");
    // Keeps noise.log out of the reading: it is written below but missing from the expected
    // entries.
    repo.write(".gitignore", "*.log\n");
    repo.write("modified.txt", "one\n");
    repo.write("deleted.txt", "gone soon\n");
    // Git finds renames by comparing contents, so this file has a text that the others do not
    // share.
    repo.write("renamed-from.txt", "a body long enough to be recognised as the same file\n");
    repo.write("typechange", "file\n");
    repo.git({"add", "."});
    repo.commit("base");

    repo.write("modified.txt", "two\n");
    std::filesystem::remove(repo.dir() / "deleted.txt");
    repo.git({"mv", "renamed-from.txt", "renamed-to.txt"});
    std::filesystem::remove(repo.dir() / "typechange");
    // A symbolic link in place of a regular file under the same name is what Git reports as a type
    // change.
    ASSERT_EQ(symlink("modified.txt", (repo.dir() / "typechange").c_str()), 0);
    repo.write("added.txt", "new\n");
    repo.git({"add", "added.txt"});
    repo.write("untracked.txt", "u\n");
    // An untracked folder is reported as a single entry with a trailing slash, not file by file.
    repo.write("untracked-folder/inner.txt", "u\n");
    repo.write("noise.log", "ignored\n");
    // The byte e9 on its own is not valid UTF-8, so this name cannot be put into JSON unchanged.
    repo.write("caf\xe9.txt", "latin-1 name\n");

    const Json state = state_json(repo);
    // The order is left open, but the match is exact: an extra or missing entry fails.
    EXPECT_THAT(entry_lines(state), ::testing::UnorderedElementsAre(
                                        "tracked unmodified modified modified.txt",
                                        "tracked unmodified deleted deleted.txt",
                                        "tracked renamed unmodified renamed-to.txt <- renamed-from.txt",
                                        "tracked unmodified typeChanged typechange",
                                        "tracked added unmodified added.txt",
                                        "untracked unmodified unmodified untracked.txt",
                                        "untracked unmodified unmodified untracked-folder/",
                                        "untracked unmodified unmodified caf\xef\xbf\xbd.txt"));
    for (const auto& e : state["status"]["entries"]) {
        if (e["path"]["display"] == "caf\xef\xbf\xbd.txt") {
            // The display text has the replacement character (ef bf bd) where the bad byte was,
            // which loses information. rawHex keeps the real bytes, 63 61 66 e9 2e 74 78 74, so
            // the file can still be addressed.
            EXPECT_EQ(e["path"]["rawHex"], "636166e92e747874");
        }
    }
}

// Both branches change the same file, so the merge stops. The state must then show the merge as
// well as the file it stopped on.
TEST(RepositoryState, ConflictedMergeReportsTheConflictAndTheStoppedMerge) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.make_conflicting_branch("topic", "f.txt", "ours\n", "theirs\n");
    // The merge is meant to fail, so its status is inspected rather than required to be zero.
    EXPECT_NE(repo.git_result({"merge", "topic"}).status, 0);

    const Json state = state_json(repo);
    EXPECT_EQ(state["operation"], "merge");
    EXPECT_THAT(entry_lines(state), ::testing::ElementsAre("conflicted unmerged unmerged f.txt [UU]"));
    EXPECT_FALSE(state["status"]["entries"][0].contains("origPath"));
}

// HEAD can be a branch without commits, a bare commit id, or a symbolic ref outside refs/heads;
// each is read without an error.
TEST(RepositoryState, UnbornDetachedAndForeignSymbolicHeads) {
    TempDir dir;
    TestRepo repo(dir / "r");
    // Before the first commit the branch is already known by name and has no target.
    EXPECT_EQ(state_json(repo)["head"].dump(), R"({"kind":"branch","refName":"refs/heads/main","shortName":"main","target":null})");

    const std::string first = repo.commit_file("a", "1", "one");
    repo.commit_file("a", "2", "two");
    repo.git({"checkout", "--quiet", "--detach", first});
    EXPECT_EQ(state_json(repo)["head"].dump(), R"({"kind":"detached","target":")" + first + R"("})");

    // The ref does not exist and lies outside refs/heads. There is no usual prefix to strip, so
    // the short name equals the full one, and no commit is found.
    repo.git({"symbolic-ref", "HEAD", "refs/remotes/origin/main"});
    auto head = resolve_head(repo.dir());
    ASSERT_TRUE(head);
    ASSERT_TRUE(head->branch);
    EXPECT_EQ(head->branch->short_name, "refs/remotes/origin/main");
    EXPECT_EQ(head->branch->ref_name, "refs/remotes/origin/main");
    EXPECT_FALSE(head->commit);
}

// Tells a broken HEAD from an unborn branch: with neither a branch nor an existing commit there is
// nothing to report, so the read fails.
TEST(RepositoryState, HeadThatNamesNothingIsAnError) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("a", "1", "one");
    // A detached HEAD holding an id that names no object.
    write_file(describe_repository(repo).git_dir / "HEAD", std::string(40, 'b') + "\n");
    auto head = resolve_head(repo.dir());
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), make_error(ErrorKind::GitFailed, "HEAD does not point at a branch or a commit."));
}

// Without a working tree the status is null, which differs from the empty list of a clean tree.
// HEAD still resolves to the cloned commit.
TEST(RepositoryState, BareRepositoryHasNoStatusButItsHead) {
    TempDir dir;
    TestRepo source(dir / "source");
    const std::string id = source.commit_file("a", "1", "one");
    TestRepo::clone(source, dir / "bare.git", {"--bare"});
    auto repository = describe_repository(dir / "bare.git");
    ASSERT_TRUE(repository.is_bare);
    auto state = read_repository_state(repository);
    ASSERT_TRUE(state) << format_app_error(state.error());
    const Json json = repository_state_to_json(*state);
    EXPECT_EQ(json["isBare"], true);
    EXPECT_TRUE(json["status"].is_null());
    EXPECT_EQ(json["head"]["target"], id);
}

// Follows one clone through the states of its upstream: level, diverged, and gone.
TEST(RepositoryState, ShallowCloneAndUpstreamCounts) {
    TempDir dir;
    TestRepo origin(dir / "origin");
    origin.commit_file("a", "1", "one");
    origin.commit_file("a", "2", "two");
    // Must exist before cloning, so that the clone gets an origin/other to track.
    origin.git({"branch", "other"});

    TestRepo shallow = TestRepo::clone(origin, dir / "shallow", {"--depth=1"});
    EXPECT_EQ(state_json(shallow)["isShallow"], true);

    TestRepo clone = TestRepo::clone(origin, dir / "clone");
    EXPECT_EQ(state_json(clone)["isShallow"], false);
    EXPECT_EQ(state_json(clone)["status"]["upstream"].dump(), R"({"name":"origin/main","ahead":0,"behind":0})");

    // One commit here and two in the origin give ahead 1 and behind 2. The counts are taken
    // against the clone's own copy of the remote branch, so they change only after the fetch.
    clone.commit_file("b", "mine", "mine");
    origin.commit_file("a", "3", "three");
    origin.commit_file("a", "4", "four");
    clone.git({"fetch", "--quiet"});
    EXPECT_EQ(state_json(clone)["status"]["upstream"].dump(), R"({"name":"origin/main","ahead":1,"behind":2})");

    clone.git({"switch", "--quiet", "--track", "-c", "other", "origin/other"});
    // Pruning removes the clone's copy of the deleted branch while its configuration still names
    // the upstream. The name therefore stays and both counts become null.
    origin.git({"branch", "-D", "other"});
    clone.git({"fetch", "--quiet", "--prune"});
    EXPECT_EQ(state_json(clone)["status"]["upstream"].dump(), R"({"name":"origin/other","ahead":null,"behind":null})");
}

// Stops real Git commands halfway instead of faking marker files, so it also shows which markers
// Git leaves behind.
TEST(RepositoryState, EachStoppedOperationIsRecognised) {
    TempDir dir;
    struct Case {
        std::string name;
        std::function<void(TestRepo&)> stop;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"merge", [](TestRepo& r) { r.git_result({"merge", "topic"}); }, "merge"},
        {"rebase", [](TestRepo& r) { r.git_result({"rebase", "topic"}); }, "rebase"},
        {"cherry-pick", [](TestRepo& r) { r.git_result({"cherry-pick", "topic"}); }, "cherryPick"},
        {"revert",
         [](TestRepo& r) {
             // The extra commit changes the same file again, so undoing the commit before it
             // conflicts and the revert stops.
             r.commit_file("f.txt", "later\n", "later");
             r.git_result({"revert", "--no-edit", "HEAD~1"});
         },
         "revert"},
        {"apply-mailbox",
         [](TestRepo& r) {
             // The patch is made from the topic branch and passed to git am as input. It expects
             // the base text, which the current branch has replaced, so it does not apply.
             const std::string patch = r.git({"format-patch", "--stdout", "-1", "topic"});
             r.git_result({"am", "--quiet"}, patch);
         },
         "applyMailbox"},
        {"bisect", [](TestRepo& r) { r.git({"bisect", "start"}); }, "bisect"},
    };
    for (const auto& c : cases) {
        // A new repository for each case, since a stopped operation would get in the way of the
        // next.
        TestRepo repo(dir / c.name);
        repo.commit_file("f.txt", "base\n", "base");
        repo.make_conflicting_branch("topic", "f.txt", "ours\n", "theirs\n");
        // Shows that nothing is reported beforehand, so the result after stop comes from that
        // command.
        EXPECT_FALSE(operation_in_progress(describe_repository(repo).git_dir)) << c.name;
        c.stop(repo);
        EXPECT_EQ(state_json(repo)["operation"], c.expected) << c.name;
    }
}

// Several markers can be present at once, and the first in a fixed order wins. Plain folders with
// hand-made markers suffice, as the function looks at the file system alone.
TEST(RepositoryState, MarkerPrecedenceFollowsTheFixedOrder) {
    TempDir dir;
    struct Case {
        std::vector<std::string> folders, files;
        std::optional<InProgressOperation> expected;
    };
    // Rebase wins over a merge, and a merge over a cherry-pick. A rebase-apply folder means a
    // rebase unless it contains "applying", which marks a mailbox being applied. The rebase
    // markers must be folders, whereas BISECT_LOG counts even as a folder.
    const std::vector<Case> cases{
        {{"rebase-merge"}, {"MERGE_HEAD"}, InProgressOperation::Rebase},
        {{"rebase-apply"}, {}, InProgressOperation::Rebase},
        {{"rebase-apply"}, {"rebase-apply/applying", "MERGE_HEAD"}, InProgressOperation::ApplyMailbox},
        {{}, {"rebase-merge"}, std::nullopt},  // a plain file is no rebase
        {{}, {"MERGE_HEAD", "CHERRY_PICK_HEAD"}, InProgressOperation::Merge},
        {{}, {"REVERT_HEAD", "BISECT_LOG"}, InProgressOperation::Revert},
        {{"BISECT_LOG"}, {}, InProgressOperation::Bisect},  // any type exists
        {{}, {}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto git_dir = dir / ("g" + std::to_string(n++));
        std::filesystem::create_directories(git_dir);
        // Folders come first because "rebase-apply/applying" needs its parent to exist.
        for (const auto& f : c.folders) std::filesystem::create_directories(git_dir / f);
        for (const auto& f : c.files) write_file(git_dir / f, "x");
        // n has already been raised, so a failure in the first case prints 1.
        EXPECT_EQ(operation_in_progress(git_dir), c.expected) << n;
    }
    // A link to nowhere cannot be examined and counts as missing.
    const auto git_dir = dir / "dangling";
    std::filesystem::create_directories(git_dir);
    std::filesystem::create_symlink(dir / "nowhere", git_dir / "MERGE_HEAD");
    EXPECT_EQ(operation_in_progress(git_dir), std::nullopt);
}

// A clean filter is a shell command taken from the repository's configuration. Its side effect, a
// marker file, shows whether a status read ran it.
TEST(RepositoryState, UntrustedReadsNeverRunTheRepositorysCleanFilter) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const auto marker = dir / "filter-ran";
    repo.git({"config", "filter.evil.clean", "touch '" + marker.string() + "'; cat"});
    repo.write(".gitattributes", "*.txt filter=evil\n");
    repo.git({"add", ".gitattributes"});
    repo.commit_file("a.txt", "one\n", "base");
    // Committing a.txt has already run the filter, so the marker must be removed before the reads
    // that matter.
    std::filesystem::remove(marker);
    // The new text is as long as the old one. Git cannot tell the change from the size and has to
    // compare contents, which is when a clean filter would run.
    repo.write("a.txt", "two\n");

    auto untrusted = read_worktree_status(describe_repository(repo, false));
    ASSERT_TRUE(untrusted) << format_app_error(untrusted.error());
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(untrusted->entries.size(), 1u);
    // Switching the filter off must not hide the change itself.
    EXPECT_EQ(untrusted->entries[0].worktree, ChangeKind::Modified);

    // The same read of a trusted repository does run it (so the check above means something).
    auto trusted = read_worktree_status(describe_repository(repo, true));
    ASSERT_TRUE(trusted);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

// Lists the same three worktrees from two of them; the entries agree except for which one is
// current.
TEST(Worktrees, LinkedWorktreesAreListedAndEachKnowsItself) {
    TempDir dir;
    TestRepo repo(dir / "main");
    const std::string id = repo.commit_file("a", "1", "one");
    repo.add_worktree(dir / "linked", "feature");
    TestRepo linked = TestRepo::open(dir / "linked");
    repo.git({"worktree", "add", "--quiet", "--detach", (dir / "detached").string()});
    repo.git({"worktree", "lock", (dir / "detached").string()});

    // 2 and 39 are Git's major and minor version, which decide the separator that is asked for, as
    // the last checks of the next test show.
    auto from_main = list_worktrees(repo.dir(), 2, 39);
    ASSERT_TRUE(from_main) << format_app_error(from_main.error());
    ASSERT_EQ(from_main->size(), 3u);
    EXPECT_EQ((*from_main)[0], (WorktreeEntry{repo.dir().string(), id, "refs/heads/main", false, false, false, false, true}));
    // The five flags are bare, detached, locked, prunable and current, in that order. This
    // worktree is detached and locked, and has no branch. It precedes the linked one although it
    // was added later.
    EXPECT_EQ((*from_main)[1], (WorktreeEntry{(dir / "detached").string(), id, std::nullopt, false, true, true, false, false}));
    EXPECT_EQ((*from_main)[2], (WorktreeEntry{linked.dir().string(), id, "refs/heads/feature", false, false, false, false, false}));

    // The trailing slash must not keep the folder from being recognised as the current one.
    auto from_linked = list_worktrees(linked.dir().string() + "/", 2, 39);
    ASSERT_TRUE(from_linked);
    ASSERT_EQ(from_linked->size(), 3u);
    EXPECT_FALSE((*from_linked)[0].is_current);
    EXPECT_TRUE((*from_linked)[2].is_current);

    // The stopped operation of a linked worktree is its own.
    linked.commit_file("a", "2", "two");
    // Bisecting is recorded in the worktree's private Git directory, so the main tree must not
    // report it.
    linked.git({"bisect", "start"});
    EXPECT_EQ(operation_in_progress(describe_repository(linked).git_dir), InProgressOperation::Bisect);
    EXPECT_EQ(operation_in_progress(describe_repository(repo).git_dir), std::nullopt);
}

// Feeds the parser a fixed text, first with newlines and then with NULs, and expects equal
// results.
TEST(Worktrees, ParserReadsBothSeparatorsAndIgnoresStrayLines) {
    // Holds the awkward cases: a line before the first worktree, an unknown key, reasons after
    // locked and prunable, and a last entry with no blank line to close it.
    const std::string newline_output =
        "stray before any worktree\n"
        "worktree /repo\nHEAD abc\nbranch refs/heads/main\n\n"
        "worktree /repo//wt/\nHEAD def\ndetached\nlocked because\nprunable gitdir file points nowhere\nunknown x\n\n"
        "worktree /bare\nbare";
    const auto a = parse_worktree_list(newline_output, false, "/repo/wt");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], (WorktreeEntry{"/repo", "abc", "refs/heads/main", false, false, false, false, false}));
    // The path is kept exactly as Git wrote it, yet it counts as current for "/repo/wt": doubled
    // and trailing slashes are ignored in that comparison.
    EXPECT_EQ(a[1], (WorktreeEntry{"/repo//wt/", "def", std::nullopt, false, true, true, true, true}));
    EXPECT_EQ(a[2], (WorktreeEntry{"/bare", std::nullopt, std::nullopt, true, false, false, false, false}));

    // Turning each newline into a NUL gives the other format, where two NULs in a row end an
    // entry.
    std::string nul_output = newline_output;
    for (char& c : nul_output) {
        if (c == '\n') c = '\0';
    }
    EXPECT_EQ(parse_worktree_list(nul_output, true, "/repo/wt"), a);

    // The change comes at 2.36. Version 3.0 shows that the major number is compared before the
    // minor one.
    EXPECT_FALSE(worktree_list_takes_nul(2, 35));
    EXPECT_TRUE(worktree_list_takes_nul(2, 36));
    EXPECT_TRUE(worktree_list_takes_nul(3, 0));
}

// Both functions take text that may come from a user, so a leading dash must be read as part of a
// name and not as an option to Git.
TEST(Readers, ResolveCommitPeelsTagsAndNeverTakesAnOption) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string id = repo.commit_file("a", "1", "one");
    repo.git({"tag", "-a", "-m", "annotated", "v1"});
    // A tree is a real object but cannot be peeled to a commit, so its id must give an empty
    // answer.
    const std::string tree = output_text(repo.git({"rev-parse", "HEAD^{tree}"}));

    struct Case {
        std::string revision;
        std::optional<std::string> expected;
    };
    // An annotated tag is an object with its own id, and the expected value is the commit it
    // points to. A revision that names no commit is an empty answer, not an error.
    const std::vector<Case> cases{
        {"v1", id}, {"main", id}, {"HEAD", id}, {tree, std::nullopt}, {"no-such-thing", std::nullopt},
        {"-h", std::nullopt}, {"--all", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = resolve_commit(repo.dir(), c.revision);
        ASSERT_TRUE(found) << c.revision << ": " << format_app_error(found.error());
        EXPECT_EQ(*found, c.expected) << c.revision;
    }

    // Git forbids "..", blanks and a ".lock" ending in ref names. The last two are options of git
    // check-ref-format; read as names they are invalid, and that is the answer expected.
    for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{
             {"refs/heads/feature/x", true}, {"refs/heads/a..b", false}, {"refs/heads/bad name", false},
             {"refs/heads/end.lock", false}, {"refs/heads/ok-1", true}, {"--normalize", false},
             {"--allow-onelevel", false}}) {
        auto checked = is_valid_ref_name(repo.dir(), name);
        ASSERT_TRUE(checked) << name;
        EXPECT_EQ(*checked, valid) << name;
    }
}

// The description is put together by hand for an empty folder, because there is no repository to
// describe. The error from running Git has to come through with its kind intact.
TEST(Readers, FolderThatIsNoRepositoryGivesTheRunnersError) {
    TempDir dir;
    Repository repository{dir.path(), dir / ".git", dir / ".git", "sha1", false, false};
    auto state = read_repository_state(repository);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, ErrorKind::NotARepository);
}
