// The repository fixtures build what they say, with the same ids on every run.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace tsl::testing;

TEST(Fixtures, BuildReproducibleRepositoriesOfEveryShape) {
    TempDir dir;
    TestRepo repo(dir / "main");
    const std::string first = repo.commit_file("a.txt", "a\n", "first");
    TestRepo again(dir / "again");
    // The ids match because both repositories make their first commit with the same path, content,
    // message, identity and starting date; a change in any of these gives another id.
    EXPECT_EQ(again.commit_file("a.txt", "a\n", "first"), first);

    repo.make_merge_conflict("c.txt");
    EXPECT_NE(repo.git({"status", "--porcelain"}).find("UU c.txt"), std::string::npos);

    TestRepo sha256(dir / "sha256", {"--object-format=sha256"});
    // A SHA-256 id is 32 bytes, so 64 hex digits, against 40 for SHA-1.
    EXPECT_EQ(sha256.commit_file("x", "x", "x").size(), 64u);

    TestRepo source(dir / "source");
    source.commit_file("one", "1", "one");
    // A second commit gives the depth-1 clone a parent to cut off.
    source.commit_file("two", "2", "two");
    TestRepo shallow = TestRepo::clone(source, dir / "shallow", {"--depth=1"});
    EXPECT_EQ(shallow.git({"rev-parse", "--is-shallow-repository"}), "true\n");
    TestRepo bare = TestRepo::clone(source, dir / "bare.git", {"--bare"});
    EXPECT_EQ(bare.git({"rev-parse", "--is-bare-repository"}), "true\n");

    source.add_worktree(dir / "linked", "feature");
    EXPECT_TRUE(std::filesystem::exists(dir / "linked" / ".git"));

    // The lone byte E9 is not valid UTF-8; -z makes git print it raw instead of quoted and
    // escaped.
    source.commit_file("caf\xE9.txt", "latin-1 name", "odd name");
    EXPECT_NE(source.git({"ls-files", "-z"}).find("caf\xE9.txt"), std::string::npos);
}
