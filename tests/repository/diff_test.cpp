/*
 * Checks the path from git's patch text to a structured diff, in three layers. The parser tests
 * feed handwritten patches to parse_file_patch and parse_hunk_range, with no repository involved.
 * The worktree and commit tests build real repositories, describe them with repository_of and read
 * diffs through read_worktree_diff or read_commit_diff. The last test sends the same requests as
 * JSON through the command table, where repositories must be opened first and are named by id.
 */
#include "repository/diff.hpp"

#include <gtest/gtest.h>

#include "repository/history_commands.hpp"
#include "repository/registry.hpp"
#include "core/storage.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

namespace tsl {
namespace {

using testing::TempDir;
using testing::TestRepo;
using Json = nlohmann::ordered_json;

// Fills in a Repository by hand, so the readers can be tested without a database or an open call.
// It detects nothing: a test with a bare or SHA-256 repository must set those fields itself.
Repository repository_of(const TestRepo& t, bool trusted = true) {
    Repository r;
    r.root = t.dir();
    r.git_dir = t.dir() / ".git";
    r.common_dir = r.git_dir;
    r.object_format = "sha1";
    r.trusted = trusted;
    return r;
}

RepoPath path_of(std::string_view bytes) { return repo_path_from_bytes(bytes); }

// Boils a hunk down to one character per line, in order: " -+" is a context line, a deletion and
// an addition.
std::string kinds_of(const DiffHunk& hunk) {
    std::string s;
    for (const auto& l : hunk.lines) s += l.kind == DiffLineKind::Add ? '+' : l.kind == DiffLineKind::Delete ? '-' : ' ';
    return s;
}

TEST(PatchParser, HeadersModesAndFlags) {
    struct Case {
        const char* name;
        std::string patch;
        bool binary, combined;
        std::optional<std::string> old_mode, new_mode;
        std::size_t hunks;
    };
    // A new file has no old mode and a deleted one no new mode. The binary marker must be the
    // whole line, so "GIT binary patch follows" does not count. Combined patches are flagged but
    // give no hunks. A header with a bad range or an invalid UTF-8 byte gives no hunk either, even
    // when plausible lines follow.
    const std::vector<Case> cases = {
        {"empty", "", false, false, {}, {}, 0},
        {"mode only", "diff --git a/x b/x\nold mode 100644\nnew mode 100755\n", false, false, "100644", "100755", 0},
        {"new file", "diff --git a/x b/x\nnew file mode 100644\nindex 0000000..e69de29\n", false, false, {}, "100644", 0},
        {"deleted", "diff --git a/x b/x\ndeleted file mode 100755\n", false, false, "100755", {}, 0},
        {"binary files", "diff --git a/x b/x\nBinary files a/x and b/x differ\n", true, false, {}, {}, 0},
        {"binary patch", "diff --git a/x b/x\nGIT binary patch\nliteral 3\n", true, false, {}, {}, 0},
        {"longer binary words", "GIT binary patch follows\n", false, false, {}, {}, 0},
        {"combined", "diff --cc f\nindex 1,2..0\n@@@ -1,1 -1,1 +1,5 @@@\n++<<<<<<< HEAD\n +c\n", false, true, {}, {}, 0},
        {"bad range", "@@ -1,x +1 @@\n+a\n", false, false, {}, {}, 0},
        {"zero hunk", "@@ -1,0 +1,0 @@\n", false, false, {}, {}, 0},
        {"invalid utf-8 header", "@@ -1 +1 @@ \xff\n-a\n+b\n", false, false, {}, {}, 0},
    };
    for (const auto& c : cases) {
        FileDiff d = parse_file_patch(c.patch, false);
        EXPECT_EQ(d.is_binary, c.binary) << c.name;
        EXPECT_EQ(d.is_combined, c.combined) << c.name;
        EXPECT_EQ(d.old_mode, c.old_mode) << c.name;
        EXPECT_EQ(d.new_mode, c.new_mode) << c.name;
        EXPECT_EQ(d.hunks.size(), c.hunks) << c.name;
        EXPECT_FALSE(d.too_large || d.truncated) << c.name;
    }
    Json empty = file_diff_to_json(parse_file_patch("", false));
    // Modes that are not known are left out of the JSON, not written as null.
    EXPECT_EQ(empty.dump(), R"({"hunks":[],"isBinary":false,"isCombined":false,"tooLarge":false,"truncated":false})");
}

TEST(PatchParser, HunkLinesNumbersAndMarkers) {
    const std::string patch =
        "diff --git a/f b/f\n--- a/f\n+++ b/f\n"
        "@@ -3 +3 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n"
        "@@ -0,0 +1,2 @@   fn main  \n+x\r\n\n";
    FileDiff d = parse_file_patch(patch, false);
    ASSERT_EQ(d.hunks.size(), 2u);
    const DiffHunk& first = d.hunks[0];
    EXPECT_EQ(first.old_start, 3u);
    EXPECT_EQ(first.old_lines, 1u);
    EXPECT_EQ(first.new_lines, 1u);
    EXPECT_EQ(kinds_of(first), "-+");
    EXPECT_TRUE(first.lines[0].no_newline);
    EXPECT_TRUE(first.lines[1].no_newline);
    EXPECT_EQ(first.lines[0].old_number, 3u);
    EXPECT_EQ(first.lines[0].new_number, std::nullopt);
    const DiffHunk& second = d.hunks[1];
    EXPECT_EQ(second.old_start, 0u);
    EXPECT_EQ(second.old_lines, 0u);
    // The text after the closing @@ is trimmed at both ends.
    EXPECT_EQ(second.section, "fn main");
    EXPECT_EQ(kinds_of(second), "+ ");
    // The carriage return before the line feed is not part of the text.
    EXPECT_EQ(second.lines[0].text, "x");
    EXPECT_EQ(second.lines[1].text, "");  // an empty line is context with both numbers
    EXPECT_EQ(second.lines[1].old_number, 0u);
    // Numbers start at 0 and 1 from the header. The added line takes new number 1 and moves only
    // that counter on, so the empty line gets old number 0 and new number 2.
    EXPECT_EQ(second.lines[1].new_number, 2u);

    // The same patch without its final line feed parses the same.
    std::string without = patch.substr(0, patch.size() - 1);
    EXPECT_EQ(file_diff_to_json(parse_file_patch(without, false)), file_diff_to_json(d));

    Json line = file_diff_to_json(d)["hunks"][0]["lines"][1];
    // The side a line does not exist on has a null number. noNewline is written here because it is
    // set; an ordinary line has no such key.
    EXPECT_EQ(line.dump(), R"({"kind":"add","oldNumber":null,"newNumber":3,"text":"b","noNewline":true})");

    // A marker before the hunk's first line marks nothing; an unexpected line ends the hunk.
    FileDiff early = parse_file_patch("@@ -1,3 +1,3 @@\n\\ x\n a\n?\n b\n", false);
    ASSERT_EQ(early.hunks.size(), 1u);
    // The header announced three lines, but the hunk keeps just the one before the "?", and " b"
    // is dropped with no hunk to belong to.
    EXPECT_EQ(kinds_of(early.hunks[0]), " ");
    EXPECT_FALSE(early.hunks[0].lines[0].no_newline);
}

TEST(PatchParser, CapsOnLineLengthLineCountAndOutput) {
    // One line exactly at the limit of 4000 characters and one just past it: the first stays
    // whole, the second loses its last character and is marked as clipped.
    const std::string ok(4000, 'a'), long_line(4001, 'b');
    FileDiff d = parse_file_patch("@@ -1,3 +1,0 @@\n-" + ok + "\n-" + long_line + "\n-\xe2\x82\xac\xff\n", false);
    ASSERT_EQ(d.hunks.size(), 1u);
    EXPECT_FALSE(d.hunks[0].lines[0].clipped);
    EXPECT_EQ(d.hunks[0].lines[0].text.size(), 4000u);
    EXPECT_TRUE(d.hunks[0].lines[1].clipped);
    EXPECT_EQ(d.hunks[0].lines[1].text, std::string(4000, 'b'));
    // The valid three-byte character survives, and only the stray ff byte becomes the replacement
    // character.
    EXPECT_EQ(d.hunks[0].lines[2].text, "\xe2\x82\xac\xef\xbf\xbd");
    // The key is left out for a line that was not clipped.
    EXPECT_FALSE(file_diff_to_json(d)["hunks"][0]["lines"][0].contains("clipped"));

    // One line more than the cap of 50000, then a marker and another hunk. The marker belongs to
    // the dropped line, so it must not end up on the last stored one, and the later hunk must not
    // appear at all.
    std::string many = "@@ -1,50001 +0,0 @@\n";
    for (int i = 0; i < 50001; ++i) many += "-x\n";
    many += "\\ marker\n@@ -60000 +60000 @@\n-y\n+z\n";
    FileDiff big = parse_file_patch(many, false);
    EXPECT_TRUE(big.truncated);
    ASSERT_EQ(big.hunks.size(), 1u);
    EXPECT_EQ(big.hunks[0].lines.size(), 50000u);
    EXPECT_FALSE(big.hunks[0].lines.back().no_newline);

    // The second argument says the output was cut off. The patch text looks complete here, yet the
    // flag alone makes the diff too large and leaves it without hunks.
    FileDiff cut = parse_file_patch("@@ -1 +1 @@\n-a\n+b\n", true);
    EXPECT_TRUE(cut.too_large);
    EXPECT_TRUE(cut.hunks.empty());
}

TEST(PatchParser, HunkRanges) {
    using Range = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // A missing count means 1, so "3" is start 3 with one line. A plus sign is accepted, a minus
    // sign or a blank is not. 4294967295 is the largest 32-bit value; one more is refused and does
    // not wrap round to 0.
    const std::vector<std::pair<std::string, Range>> cases = {
        {"3", std::pair{3u, 1u}},        {"0,0", std::pair{0u, 0u}},     {"+1,+2", std::pair{1u, 2u}},
        {"4294967295,1", std::pair{4294967295u, 1u}}, {"4294967296", std::nullopt}, {"1,x", std::nullopt},
        {"", std::nullopt},              {"1,", std::nullopt},           {"-1", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_hunk_range(text), expected) << text;
}

// As tmp holds the repository's folder, it has to be declared before repo.
class WorktreeDiff : public ::testing::Test {
protected:
    TempDir tmp;
    TestRepo repo{tmp / "r"};
    // Reads with a trusted repository and hands back the Result unopened, so tests can look at
    // refusals as well. The old path matters for renames only.
    Result<FileDiff> diff(std::string_view path, DiffKind kind, std::optional<std::string_view> old = {}) {
        std::optional<RepoPath> old_path;
        if (old) old_path = path_of(*old);
        return read_worktree_diff(repository_of(repo), path_of(path), old_path, kind);
    }
};

TEST_F(WorktreeDiff, StagedUnstagedChangesAndUntracked) {
    // Gives f.txt three versions: one, two in HEAD; one, TWO in the index; one, TWO, three in the
    // working tree. Each diff kind compares a different pair of them.
    repo.commit_file("f.txt", "one\ntwo\n", "base");
    repo.write("f.txt", "one\nTWO\n");
    repo.git({"add", "f.txt"});
    repo.write("f.txt", "one\nTWO\nthree\n");
    repo.write("new.txt", "fresh\n");

    auto staged = diff("f.txt", DiffKind::Staged);
    ASSERT_TRUE(staged) << format_app_error(staged.error());
    ASSERT_EQ(staged->hunks.size(), 1u);
    // HEAD against the index: two became TWO, and the third line is not staged yet.
    EXPECT_EQ(kinds_of(staged->hunks[0]), " -+");

    auto unstaged = diff("f.txt", DiffKind::Unstaged);
    ASSERT_TRUE(unstaged);
    ASSERT_EQ(unstaged->hunks.size(), 1u);
    // The index against the working tree: TWO is already context and only three is new.
    EXPECT_EQ(kinds_of(unstaged->hunks[0]), "  +");

    auto changes = diff("f.txt", DiffKind::Changes);
    ASSERT_TRUE(changes);
    // HEAD against the working tree, so both steps show in one hunk.
    EXPECT_EQ(kinds_of(changes->hunks[0]), " -++");

    auto untracked = diff("new.txt", DiffKind::Untracked);
    ASSERT_TRUE(untracked) << format_app_error(untracked.error());
    ASSERT_EQ(untracked->hunks.size(), 1u);
    EXPECT_EQ(untracked->hunks[0].lines[0].text, "fresh");
    // An untracked file has no earlier version, so it reads as a new file with its lines added.
    EXPECT_EQ(untracked->new_mode, "100644");

    // No such folder exists, so the trailing slash alone marks the path as a folder, which is also
    // how git status writes untracked folders.
    auto folder = diff("sub/", DiffKind::Untracked);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(folder.error().message, "This is an untracked folder. Its files are not listed individually yet.");

    // A path that climbs out of the repository is refused.
    auto escape = diff("../x", DiffKind::Unstaged);
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().message, "Invalid repository path.");

    // Once all is committed there is nothing to show, which is a success with no hunks and not an
    // error.
    repo.git({"add", "f.txt"});
    repo.commit("all");
    auto none = diff("f.txt", DiffKind::Changes);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->hunks.empty());
}

TEST_F(WorktreeDiff, RenameBinaryModeAndUnbornHead) {
    // No commit exists yet, so HEAD cannot be resolved. Both kinds that compare with HEAD must
    // still work and show the file as added.
    repo.write("a.txt", "first\n");
    repo.git({"add", "a.txt"});
    auto unborn = diff("a.txt", DiffKind::Changes);
    ASSERT_TRUE(unborn) << format_app_error(unborn.error());
    ASSERT_EQ(unborn->hunks.size(), 1u);
    EXPECT_EQ(kinds_of(unborn->hunks[0]), "+");
    auto unborn_staged = diff("a.txt", DiffKind::Staged);
    ASSERT_TRUE(unborn_staged);
    EXPECT_EQ(unborn_staged->hunks.size(), 1u);

    std::string body;
    for (int i = 0; i < 20; ++i) body += "line " + std::to_string(i) + "\n";
    repo.commit_file("old.txt", body, "body");
    repo.commit_file("bin.dat", std::string("\0\1\2", 3), "binary");
    repo.commit_file("run.sh", "echo\n", "script");
    repo.git({"mv", "old.txt", "renamed.txt"});
    repo.write("renamed.txt", body + "extra\n");
    repo.git({"add", "renamed.txt"});
    // Git can pair a rename only if it sees both names. Limited to the new name, it would show all
    // 21 lines as added; with the old path given, the one extra line is the only one that is not
    // context.
    auto renamed = diff("renamed.txt", DiffKind::Staged, "old.txt");
    ASSERT_TRUE(renamed);
    ASSERT_EQ(renamed->hunks.size(), 1u);
    EXPECT_EQ(renamed->hunks[0].lines.back().text, "extra");
    EXPECT_EQ(std::count_if(renamed->hunks[0].lines.begin(), renamed->hunks[0].lines.end(),
                            [](const DiffLine& l) { return l.kind != DiffLineKind::Context; }),
              1);

    repo.write("bin.dat", std::string("\0\3", 2));
    auto binary = diff("bin.dat", DiffKind::Unstaged);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(binary->is_binary);
    EXPECT_TRUE(binary->hunks.empty());

    // Changes the mode in the index only, so the staged diff has two modes and no hunks.
    repo.git({"update-index", "--chmod=+x", "run.sh"});
    auto mode = diff("run.sh", DiffKind::Staged);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->old_mode, "100644");
    EXPECT_EQ(mode->new_mode, "100755");
    EXPECT_TRUE(mode->hunks.empty());
}

TEST_F(WorktreeDiff, ConflictedFileIsCombined) {
    // Leaves c.txt unmerged in the index. Git then prints a combined diff, which is reported
    // through the flag alone.
    repo.make_merge_conflict("c.txt");
    auto d = diff("c.txt", DiffKind::Unstaged);
    ASSERT_TRUE(d) << format_app_error(d.error());
    EXPECT_TRUE(d->is_combined);
    EXPECT_TRUE(d->hunks.empty());
}

TEST_F(WorktreeDiff, OutputAndLineCaps) {
    repo.commit_file("seed", "x\n", "seed");
    std::string lines, huge;
    // Ten lines over the cap. The diff is cut to the first 50000 lines and marked as truncated,
    // while too_large stays false because the output itself was read whole.
    for (int i = 0; i < 50010; ++i) lines += "l\n";
    repo.write("many.txt", lines);
    auto many = diff("many.txt", DiffKind::Untracked);
    ASSERT_TRUE(many);
    EXPECT_TRUE(many->truncated);
    EXPECT_FALSE(many->too_large);
    std::size_t stored = 0;
    // Counts over all hunks, since the cap applies to the file's diff as a whole.
    for (const auto& h : many->hunks) stored += h.lines.size();
    EXPECT_EQ(stored, 50000u);

    // 30000 lines of 81 bytes make 2430000 bytes. That is well under the line cap, so it is the
    // limit on output size that is met here, and no hunks are kept.
    for (int i = 0; i < 30000; ++i) huge += std::string(80, 'z') + "\n";
    repo.write("huge.txt", huge);
    auto big = diff("huge.txt", DiffKind::Untracked);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->too_large);
    EXPECT_TRUE(big->hunks.empty());

    repo.write("long.txt", std::string(5000, 'q') + "\n");
    auto long_line = diff("long.txt", DiffKind::Untracked);
    ASSERT_TRUE(long_line);
    EXPECT_TRUE(long_line->hunks.at(0).lines.at(0).clipped);
}

TEST_F(WorktreeDiff, NeverRunsIndexHooksOrUntrustedFilters) {
    repo.commit_file("f.txt", "one\n", "base");
    repo.commit_file("h.txt", "same\n", "same");
    repo.commit_file(".gitattributes", "*.txt filter=probe\n", "attributes");
    const auto marker = tmp / "marker";
    const auto filter_marker = tmp / "filter-marker";
    // Git runs this hook whenever it writes the index, so the marker reveals an index rewrite.
    // Nothing after this point in the setup touches the index, so a marker can come only from the
    // reads below.
    testing::write_file(repo.dir() / ".git/hooks/post-index-change", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::filesystem::permissions(repo.dir() / ".git/hooks/post-index-change", std::filesystem::perms::owner_all);
    // Set after the commits, so the setup itself has no filter to run. The attributes apply it to
    // each .txt file used below.
    repo.git({"config", "filter.probe.clean", "touch '" + filter_marker.string() + "'; cat"});
    std::filesystem::remove(filter_marker);
    repo.write("f.txt", "one\ntwo\n");
    repo.write("g.txt", "untracked\n");
    // A stale time stamp makes porcelain diff refresh (and rewrite) the index.
    std::filesystem::last_write_time(repo.dir() / "h.txt", std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));

    // f.txt has a real change, while h.txt differs in its time stamp only, the case that tempts
    // git to refresh the index. Each is read in all three kinds as an untrusted repository.
    for (DiffKind kind : {DiffKind::Staged, DiffKind::Unstaged, DiffKind::Changes}) {
        for (const char* file : {"f.txt", "h.txt"}) {
            auto d = read_worktree_diff(repository_of(repo, false), path_of(file), std::nullopt, kind);
            ASSERT_TRUE(d) << format_app_error(d.error());
        }
    }
    // The untracked file matches the attribute too, so this route must hold the filter back as
    // well.
    ASSERT_TRUE(read_worktree_diff(repository_of(repo, false), path_of("g.txt"), std::nullopt, DiffKind::Untracked));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(filter_marker));

    // The control: porcelain diff in the same state does run the hook.
    repo.git_result({"-c", "filter.probe.clean=cat", "diff"});
    // Without this check, a missing marker might only mean that the hook could never run.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(WorktreeDiffRefusals, BareRepository) {
    TempDir tmp;
    TestRepo bare(tmp / "b.git", {"--bare"});
    Repository r = repository_of(bare);
    // repository_of does not notice that a repository is bare, so the flag is set here. The
    // refusal rests on it.
    r.is_bare = true;
    auto d = read_worktree_diff(r, path_of("x"), std::nullopt, DiffKind::Staged);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(d.error().message, "A bare repository has no working tree.");
}

TEST(CommitDiff, AgainstEachParentRootAndIds) {
    TempDir tmp;
    TestRepo repo(tmp / "r");
    std::string root = repo.commit_file("f.txt", "base\n", "base");
    repo.branch("side");
    std::string main_tip = repo.commit_file("f.txt", "base\nmain\n", "main");
    repo.switch_to("side");
    std::string side_tip = repo.commit_file("g.txt", "side\n", "side");
    repo.switch_to("main");
    ASSERT_EQ(repo.merge("side").status, 0);
    std::string merge = repo.head();
    Repository r = repository_of(repo);

    // Compared with main, the merge brings in g.txt as a new file.
    auto vs_first = read_commit_diff(r, merge, main_tip, path_of("g.txt"), std::nullopt);
    ASSERT_TRUE(vs_first) << format_app_error(vs_first.error());
    ASSERT_EQ(vs_first->hunks.size(), 1u);
    EXPECT_EQ(vs_first->new_mode, "100644");
    // Compared with side, the merge adds the line "main" to f.txt, which side has only as "base".
    auto vs_second = read_commit_diff(r, merge, side_tip, path_of("f.txt"), std::nullopt);
    ASSERT_TRUE(vs_second);
    ASSERT_EQ(vs_second->hunks.size(), 1u);
    EXPECT_EQ(kinds_of(vs_second->hunks[0]), " +");

    // With no parent the commit is compared with nothing, so the root's file has a new mode and a
    // hunk of its own.
    auto at_root = read_commit_diff(r, root, std::nullopt, path_of("f.txt"), std::nullopt);
    ASSERT_TRUE(at_root);
    ASSERT_EQ(at_root->hunks.size(), 1u);
    EXPECT_EQ(at_root->new_mode, "100644");

    // Any two ids are compared, parent or not.
    auto unrelated = read_commit_diff(r, side_tip, main_tip, path_of("f.txt"), std::nullopt);
    ASSERT_TRUE(unrelated);
    // f.txt is "base" at the side tip and "base", "main" at the main tip, so the two differ though
    // neither commit is the other's parent.
    EXPECT_EQ(unrelated->hunks.size(), 1u);

    // One character short, abbreviated, and the right length with a letter that is no hexadecimal
    // digit. Both id positions must refuse them, so callers need to resolve short ids first.
    for (std::string bad : {root.substr(0, 39), root.substr(0, 7), std::string(40, 'g')}) {
        auto refused = read_commit_diff(r, bad, std::nullopt, path_of("f.txt"), std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Invalid object id.");
        refused = read_commit_diff(r, merge, bad, path_of("f.txt"), std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Invalid object id.");
    }
}

TEST(CommitDiff, NonUtf8PathAndSha256) {
    TempDir tmp;
    TestRepo repo(tmp / "r", {"--object-format=sha256"});
    const std::string name = "caf\xe9.txt";
    repo.commit_file(name, "old\n", "one");
    std::string id = repo.commit_file(name, "new\n", "two");
    Repository r = repository_of(repo);
    // Set by hand to match the repository, whose ids have 64 characters.
    r.object_format = "sha256";
    RepoPath path = path_of(name);
    // Makes sure the rest of the test takes the raw byte route: the name is not valid UTF-8, so
    // its display form could not find the file.
    ASSERT_TRUE(path.raw_hex);
    auto d = read_commit_diff(r, id, repo.rev("HEAD~1"), path, std::nullopt);
    ASSERT_TRUE(d) << format_app_error(d.error());
    ASSERT_EQ(d->hunks.size(), 1u);
    EXPECT_EQ(kinds_of(d->hunks[0]), "-+");

    repo.write(name, "newer\n");
    // The same raw path must also work for the working tree, where the file is now changed but not
    // staged.
    auto w = read_worktree_diff(r, path, std::nullopt, DiffKind::Unstaged);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->hunks.size(), 1u);
}

TEST(DiffCommands, ThroughTheCommandTable) {
    TempDir tmp;
    TestRepo repo(tmp / "r");
    std::string base = repo.commit_file("f.txt", "one\n", "base");
    std::string next = repo.commit_file("f.txt", "one\ntwo\n", "next");
    // Puts a line on top without committing it, so the worktree diff and the commit diff give
    // different answers for the same file.
    repo.write("f.txt", "zero\none\ntwo\n");
    AppState state(open_memory_database().value());
    const std::string id = open_repository(state, repo.dir().string()).value()["id"];
    const auto table = history_commands();

    auto worktree = testing::call_command(table, state, "get_worktree_diff",
                                          {{"repositoryId", id}, {"path", {{"display", "f.txt"}}}, {"oldPath", nullptr},
                                           {"kind", "unstaged"}});
    ASSERT_TRUE(worktree.result) << (worktree.error ? format_app_error(*worktree.error) : *worktree.rejection);
    // An ordinary line has just these four keys; noNewline and clipped are absent.
    EXPECT_EQ((*worktree.result)["hunks"][0]["lines"][0].dump(),
              R"({"kind":"add","oldNumber":null,"newNumber":1,"text":"zero"})");

    auto commit = testing::call_command(table, state, "get_commit_diff",
                                        {{"repositoryId", id}, {"objectId", next}, {"parentId", base},
                                         {"path", {"f.txt"}}});
    ASSERT_TRUE(commit.result);
    EXPECT_EQ((*commit.result)["hunks"][0]["lines"][1]["text"], "two");
    // The mode did not change between the two commits, so it is not reported.
    EXPECT_FALSE(commit.result->contains("oldMode"));

    auto bad_kind = testing::call_command(table, state, "get_worktree_diff",
                                          {{"repositoryId", id}, {"path", {"f.txt"}}, {"kind", "everything"}});
    // An unknown kind is stopped while the arguments are read, so it is a rejection that lists the
    // accepted words, not an error.
    ASSERT_TRUE(bad_kind.rejection);
    EXPECT_EQ(*bad_kind.rejection,
              "invalid args `kind` for command `get_worktree_diff`: unknown variant `everything`, expected one of "
              "`staged`, `unstaged`, `untracked`, `changes`");
    auto missing = testing::call_command(table, state, "get_commit_diff", {{"repositoryId", id}, {"path", {"f.txt"}}});
    ASSERT_TRUE(missing.rejection);
    EXPECT_EQ(*missing.rejection, "command get_commit_diff missing required key objectId");

    // parentId may be left out, so these arguments are complete. The call gets as far as looking
    // up the repository and ends in an error, not a rejection.
    auto unknown = testing::call_command(table, state, "get_commit_diff",
                                         {{"repositoryId", std::string(32, '0')}, {"objectId", next}, {"path", {"f.txt"}}});
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind, ErrorKind::RepositoryNotFound);
}

}  // namespace
}  // namespace tsl
