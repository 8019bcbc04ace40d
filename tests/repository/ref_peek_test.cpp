// The quick look at a ref's value: loose and packed refs, peeled tags, and what it leaves to git.
#include <gtest/gtest.h>

#include "repository/ref_peek.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;

TEST(RefPeek, ReadsLooseAndPackedRefsAndLeavesTheRestToGit) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string first = repo.commit_file("a.txt", "1\n", "one");
    repo.git({"tag", "-a", "-m", "annotated", "v1"});
    repo.git({"branch", "packed"});
    repo.git({"pack-refs", "--all"});
    const std::string second = repo.commit_file("a.txt", "2\n", "two");
    repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
    const Repository repository = describe_repository(repo);

    EXPECT_EQ(peek_ref(repository, "refs/heads/main"), second);   // loose, newer than the packed line
    EXPECT_EQ(peek_ref(repository, "refs/heads/packed"), first);  // only packed
    EXPECT_EQ(peek_ref(repository, "refs/tags/v1"), first);       // the packed tag's peeled commit
    for (const char* name : {"refs/heads/alias", "refs/heads/missing", "refs/heads/../config", "refs/heads/main~1",
                             "refs/heads/.hidden", "HEAD", "refs/stash", "refs/heads/a b"}) {
        EXPECT_EQ(peek_ref(repository, name), std::nullopt) << name;
    }
}
