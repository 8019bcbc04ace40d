/*
 * Checks two texts that tell whether a repository changed: a fingerprint built from file records,
 * and a snapshot id hashed from git's answers. Some tests pin the digest, the bytes of a record
 * and the walk over the refs folder; the others change real repositories in temporary folders and
 * ask which text moved. Watch keeps the last pair of texts, so the order of its steps matters: an
 * expectation speaks of what happened since the step before it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "repository/digest.hpp"
#include "repository/fingerprint.hpp"
#include "repository/refs.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
namespace fs = std::filesystem;

namespace {

// Padding to six digits makes byte order equal number order, r000009 before r000010. Any int fits
// the 16 bytes: the longest text is 12 characters plus the final NUL.
std::string fmt_index(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "r%06d", i);
    return name;
}

// A failed snapshot becomes an exception with the formatted error, so a test stops with the cause
// instead of comparing an id it never got.
std::string snapshot(const TestRepo& repo, bool trusted = false) {
    auto id = repository_snapshot_id(describe_repository(repo, trusted));
    if (!id) throw std::runtime_error(format_app_error(id.error()));
    return *id;
}

std::string fingerprint(const TestRepo& repo) { return repository_fingerprint(describe_repository(repo)); }

// Sets a path's modification time (not following a final link).
void set_mtime(const fs::path& path, time_t seconds, long nanos) {
    // The two slots are access and modification time; both get the same value. ASSERT_EQ needs a
    // void function, and on failure it leaves this helper, not the calling test.
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Watches both texts across changes to a repository.
struct Watch {
    // The two initialisers below read repo, and members are initialised in declaration order, so
    // it has to stay first. It is a reference, so the repository must outlive the Watch.
    TestRepo& repo;
    std::string fp = fingerprint(repo);
    std::string snap = snapshot(repo);

    // Takes both texts again; returns which changed as "fingerprint", "snapshot", "both" or "neither".
    std::string step() {
        // The new texts become the baseline after the comparison, so a change is reported once:
        // another step with nothing in between answers "neither".
        const std::string f = fingerprint(repo), s = snapshot(repo);
        const bool fc = f != fp, sc = s != snap;
        fp = f;
        snap = s;
        return fc && sc ? "both" : fc ? "fingerprint" : sc ? "snapshot" : "neither";
    }
};

// The snapshot id as git's separate answers make it: the ref listing without our own refs,
// symbolic-ref and rev-parse HEAD, then the status and configuration `read` holds (the program's
// own -c options are part of the list) and no stopped operation.
RepositorySnapshot snapshot_from_separate_runs(TestRepo& repo, const RepositorySnapshot& read) {
    // The order of pieces is part of the hash: ref lines, symbolic HEAD, HEAD's id, status,
    // configuration, operation. Another order gives another id for the same repository.
    Fnv1a digest;
    const std::string listing = repo.git({"for-each-ref", "--format=%(refname) %(objectname)"});
    std::string_view refs = listing;
    // What follows the last newline is taken as a line too. A listing of two lines, both ended by
    // a newline, gives three pieces, the last one empty, and an empty piece still changes the
    // digest.
    for (;;) {
        const auto newline = refs.find('\n');
        const std::string_view line = refs.substr(0, newline);
        if (!line.starts_with(kOwnRefPrefix)) digest.add_piece(line);
        if (newline == std::string_view::npos) break;
        refs.remove_prefix(newline + 1);
    }
    RepositorySnapshot expected;
    // A non-zero exit is a normal answer to these two questions, so git_result is used:
    // symbolic-ref fails on a detached HEAD, rev-parse on an unborn branch. The empty output then
    // counts as an empty piece.
    expected.symbolic_head = repo.git_result({"symbolic-ref", "--quiet", "HEAD"}).out;
    digest.add_piece(expected.symbolic_head);
    digest.add_piece(repo.git_result({"rev-parse", "--verify", "--quiet", "HEAD"}).out);
    // Status and configuration are copied from the snapshot under test, so a match says nothing
    // about their content. It does prove the refs, HEAD and the way the pieces are joined.
    digest.add_piece(read.tracked_status);
    digest.add_piece(read.config_list);
    digest.add_piece("None");
    expected.id = digest.hex();
    return expected;
}

}  // namespace

// An empty list leaves the 64-bit FNV-1a offset basis untouched. Piece boundaries enter the hash:
// {"a", "bc"} differs from {"abc"}, and one empty piece gives the hash of the single byte 0xff.
// Adding pieces one at a time must equal the list form.
TEST(Digest, KnownVectors) {
    EXPECT_EQ(fnv1a_hex(std::initializer_list<std::string_view>{}), "cbf29ce484222325");
    EXPECT_EQ(fnv1a_hex({"abc"}), "fc182483ee0806dc");
    EXPECT_EQ(fnv1a_hex({""}), "af64724c8602eb6e");
    EXPECT_EQ(fnv1a_hex({"a", "bc"}), "a0a3542c19b900ab");
    Fnv1a digest;
    digest.add_piece("a");
    digest.add_piece("bc");
    EXPECT_EQ(digest.hex(), "a0a3542c19b900ab");
}

// A record is the path, 16 bytes of modification time in nanoseconds, 8 bytes of size and a
// closing 0xff. Both numbers have their lowest byte first.
TEST(Fingerprint, StatRecordLayout) {
    TempDir dir;
    const fs::path file = dir / "file";
    write_file(file, "12345");
    set_mtime(file, 1700000000, 123456789);
    std::string buffer;
    append_stat_record(file, buffer);

    std::string expected = file.string();
    unsigned __int128 nanos = static_cast<unsigned __int128>(1700000000) * 1000000000u + 123456789u;
    for (int i = 0; i < 16; ++i, nanos >>= 8) expected.push_back(static_cast<char>(nanos & 0xff));
    // The explicit length keeps the zero bytes; without it the string would end after the 5.
    expected += std::string("\x05\0\0\0\0\0\0\0", 8);
    expected.push_back(static_cast<char>(0xff));
    EXPECT_EQ(buffer, expected);

    buffer.clear();
    append_stat_record(dir / "missing", buffer);
    // A missing path has a shorter form, with 2 bytes after the path: a zero and the closing 0xff.
    EXPECT_EQ(buffer, (dir / "missing").string() + std::string("\0\xff", 2));

    // A link is recorded by its own time and size, even when it dangles.
    const fs::path link = dir / "link";
    fs::create_symlink("no-such-target-xyz", link);
    set_mtime(link, 5, 0);
    buffer.clear();
    append_stat_record(link, buffer);
    // 16 bytes of time, 8 of size and the closing byte make 25.
    ASSERT_EQ(buffer.size(), link.string().size() + 25);
    EXPECT_EQ(static_cast<unsigned char>(buffer[link.string().size()]), 0x00);  // 5e9 ns, low byte
    // The size starts at offset 16. For a link it is the length of the target text, here 18.
    EXPECT_EQ(buffer[link.string().size() + 16], static_cast<char>(std::string("no-such-target-xyz").size()));

    // A time before the epoch counts as 0.
    set_mtime(file, -10, 0);
    buffer.clear();
    append_stat_record(file, buffer);
    EXPECT_EQ(buffer.substr(file.string().size(), 16), std::string(16, '\0'));
}

TEST(Fingerprint, RefsWalkIsDepthFirstInByteOrderAndStaysInTheGitDirectory) {
    TempDir dir;
    const fs::path git_dir = dir / "git";
    const fs::path refs = git_dir / "refs";
    write_file(refs / "b", "");
    write_file(refs / "a/z", "");
    write_file(refs / "a/y", "");
    write_file(git_dir / "elsewhere/inner", "");
    // This target lies inside the git directory, so the walk enters it and records inner under the
    // link's own path, c/inner.
    fs::create_symlink(git_dir / "elsewhere", refs / "c");
    write_file(dir / "outside/private", "");
    fs::create_symlink(dir / "outside", refs / "d");
    // As text this target begins with the git directory's path, but its ".." steps lead to the
    // outside folder. Comparing unresolved paths would let the walk in. Like d, the link itself is
    // recorded and its content is not.
    fs::create_symlink(refs / "../../outside", refs / "e");
    write_file(refs / "B", "");

    std::string buffer;
    std::size_t counter = 0;
    walk_refs_tree(refs, buffer, counter, git_dir);
    EXPECT_EQ(counter, 9u);
    std::string expected;
    // A folder's record comes before those of its entries, and 'B' (0x42) sorts before 'a' (0x61).
    for (const char* p : {"B", "a", "a/y", "a/z", "b", "c", "c/inner", "d", "e"}) append_stat_record(refs / p, expected);
    EXPECT_EQ(buffer, expected);

    buffer.clear();
    counter = 0;
    walk_refs_tree(dir / "absent", buffer, counter, git_dir);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(counter, 0u);
}

TEST(Fingerprint, RefsWalkStopsAtItsCapAndSurvivesALoop) {
    TempDir dir;
    const fs::path refs = dir / "refs";
    fs::create_directories(refs / "many");
    for (int i = 0; i < 20005; ++i) {
        const int fd = ::open((refs / "many" / fmt_index(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::string buffer;
    std::size_t counter = 0;
    walk_refs_tree(refs, buffer, counter, dir.path());
    EXPECT_EQ(counter, kRefsWalkLimit);
    // A folder this long is examined by several threads; the records are still the ones, in order.
    std::vector<std::string> names;
    for (int i = 0; i < 20005; ++i) names.push_back(fmt_index(i));
    std::sort(names.begin(), names.end());
    std::string expected;
    append_stat_record(refs / "many", expected);
    // The folder "many" takes one of the kRefsWalkLimit records, which leaves one fewer for its
    // files.
    for (std::size_t i = 0; i + 1 < kRefsWalkLimit; ++i) append_stat_record(refs / "many" / names[i], expected);
    EXPECT_TRUE(buffer == expected);
    // A change past the cap goes unnoticed.
    const std::string before = buffer;
    // r020004 sorts last, beyond the cap. It has to be a file that exists already: a new one would
    // alter the modification time of "many", whose record is within the cap.
    write_file(refs / "many" / fmt_index(20004), "changed");
    buffer.clear();
    counter = 0;
    walk_refs_tree(refs, buffer, counter, dir.path());
    EXPECT_EQ(buffer, before);

    // A folder that links back to itself ends at the cap (or at the system's link limit), never overflows.
    const fs::path loop = dir / "loop";
    fs::create_directories(loop);
    fs::create_symlink(loop, loop / "again");
    buffer.clear();
    counter = 0;
    walk_refs_tree(loop, buffer, counter, dir.path());
    EXPECT_GT(counter, 1u);
    EXPECT_LE(counter, kRefsWalkLimit);
}

TEST(Fingerprint, ChangesOnOutsideChangesTheyAreMeantToSee) {
    TempDir dir;
    TestRepo origin(dir / "origin");
    origin.commit_file("a.txt", "1\n", "one");
    TestRepo repo = TestRepo::clone(origin, dir / "clone");
    repo.commit_file("b.txt", "b\n", "b");
    Watch w{repo};

    EXPECT_EQ(w.step(), "neither") << "no change";
    repo.write("untracked.txt", "u");
    EXPECT_EQ(w.step(), "neither") << "untracked file";
    repo.write("a.txt", "edited\n");
    EXPECT_EQ(w.step(), "snapshot") << "unstaged edit of a clean tracked file";
    // The status already calls the file modified, and it does not tell one edit from the next.
    repo.write("a.txt", "edited again\n");
    EXPECT_EQ(w.step(), "neither") << "second edit of an already modified file";
    repo.git({"add", "a.txt"});
    EXPECT_EQ(w.step(), "both") << "staging";
    repo.commit("commit");
    EXPECT_EQ(w.step(), "both") << "commit";
    repo.git({"switch", "--quiet", "-c", "side"});
    EXPECT_EQ(w.step(), "both") << "switch branch";
    repo.git({"fetch", "--quiet"});
    EXPECT_NE(w.step(), "neither") << "fetch";
    repo.write("a.txt", "to stash\n");
    // Takes the edit into the baseline, so the next step measures the stash alone.
    w.step();
    repo.stash("s");
    EXPECT_EQ(w.step(), "both") << "stash";
    // Packing moves loose ref files into one file, while the names and ids git lists stay the
    // same.
    repo.git({"pack-refs", "--all"});
    EXPECT_EQ(w.step(), "fingerprint") << "pack refs";
    repo.git({"update-ref", "refs/tessellary/checkpoints/one", "HEAD"});
    EXPECT_EQ(w.step(), "fingerprint") << "checkpoint ref";
    repo.git({"config", "user.name", "Somebody"});
    EXPECT_EQ(w.step(), "both") << "config";
}

TEST(Fingerprint, StoppedMergeAndGlobalConfiguration) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.make_conflicting_branch("topic", "f.txt", "ours\n", "theirs\n");
    Watch w{repo};
    EXPECT_NE(repo.git_result({"merge", "topic"}).status, 0);
    EXPECT_EQ(w.step(), "both");
    repo.git({"merge", "--abort"});
    EXPECT_EQ(w.step(), "both");

    // The snapshot's operation piece: the same repository with and without MERGE_HEAD.
    const auto git_dir = describe_repository(repo).git_dir;
    write_file(git_dir / "MERGE_HEAD", repo.head() + "\n");
    EXPECT_EQ(w.step(), "both");
    fs::remove(git_dir / "MERGE_HEAD");
    EXPECT_EQ(w.step(), "both");

    const fs::path global = dir / "global-config";
    write_file(global, "[user]\n\tname = First\n");
    setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);
    // Absorbs the switch to the new global file, so that the result below comes from its second
    // content alone.
    w.step();
    write_file(global, "[user]\n\tname = Second\n");
    const std::string changed = w.step();
    // The environment belongs to the whole process, so the variable must stop naming a file in
    // this temporary folder.
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    EXPECT_EQ(changed, "snapshot");
}

TEST(Fingerprint, BareRepositoryAndLinkedWorktree) {
    TempDir dir;
    TestRepo source(dir / "source");
    source.commit_file("a", "1", "one");
    TestRepo bare = TestRepo::clone(source, dir / "bare.git", {"--bare"});
    const Repository repository = describe_repository(bare);
    auto id = repository_snapshot_id(repository);
    ASSERT_TRUE(id) << format_app_error(id.error());
    EXPECT_EQ(id->size(), 16u);
    EXPECT_EQ(*id, *repository_snapshot_id(repository));
    EXPECT_EQ(repository_fingerprint(repository), repository_fingerprint(repository));

    // A linked worktree's index is its own; the refs are shared.
    source.add_worktree(dir / "wt", "side");
    TestRepo wt = TestRepo::open(dir / "wt");
    const std::string main_before = fingerprint(source);
    const std::string wt_before = fingerprint(wt);
    wt.commit_file("w", "w", "in worktree");
    EXPECT_NE(fingerprint(wt), wt_before);
    EXPECT_NE(fingerprint(source), main_before);  // refs/heads/side moved in the shared refs folder
}

TEST(Fingerprint, SnapshotFailsWithTheRunnersError) {
    TempDir dir;
    Repository repository{dir.path(), dir / ".git", dir / ".git", "sha1", false, false};
    auto id = repository_snapshot_id(repository);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, ErrorKind::NotARepository);
    // The fingerprint never fails: everything is recorded as missing.
    EXPECT_EQ(repository_fingerprint(repository).size(), 16u);
}

TEST(Fingerprint, SnapshotTakesHeadFromTheRefListingAsGitsOwnAnswersWouldGiveIt) {
    TempDir dir;
    TestRepo origin(dir / "origin");
    origin.commit_file("a.txt", "1\n", "one");
    TestRepo repo = TestRepo::clone(origin, dir / "clone");  // with the symbolic refs/remotes/origin/HEAD
    repo.commit_file("b.txt", "b\n", "two");
    repo.git({"update-ref", "refs/tessellary/checkpoints/one", "HEAD"});
    // Describes and reads the repository afresh on each call, because the states below move HEAD.
    // The state's name goes into the messages to tell the calls apart.
    auto check = [&](const std::string& state) {
        auto read = read_repository_snapshot(describe_repository(repo));
        ASSERT_TRUE(read) << state << ": " << format_app_error(read.error());
        const auto expected = snapshot_from_separate_runs(repo, *read);
        EXPECT_EQ(read->id, expected.id) << state;
        EXPECT_EQ(read->symbolic_head, expected.symbolic_head) << state;
    };
    check("on a branch");
    const std::string before = snapshot(repo);
    repo.git({"update-ref", "ORIG_HEAD", "HEAD~1"});
    EXPECT_EQ(snapshot(repo), before) << "pseudorefs are not part of the snapshot";
    repo.git({"switch", "--quiet", "--detach"});
    check("detached");
    repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
    // HEAD now reaches main through two symbolic refs, HEAD to alias to main.
    repo.git({"symbolic-ref", "HEAD", "refs/heads/alias"});
    check("on a symbolic branch");
    // HEAD names a branch without a commit: symbolic-ref still answers, while rev-parse finds no
    // id.
    repo.git({"switch", "--quiet", "--orphan", "fresh"});
    check("on an unborn branch");
}
