/*
 * Follows refs from git's raw output to JSON. The parser tests feed hand-built bytes to
 * parse_ref_lines and parse_stash_log, while the listing tests build temporary repositories with
 * git and check read_ref_listing, its JSON form and its revision. The final test covers
 * list_ref_tips, which reduces HEAD and the refs to a list of distinct commits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/exec.hpp"
#include "base/json_writer.hpp"
#include "repository/digest.hpp"
#include "repository/refs.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using Json = nlohmann::ordered_json;

namespace {

// Builds one record: the fields joined by NUL and closed by a newline. An empty field keeps its
// place, so {"a", "", "b"} gives a, NUL, NUL, b, newline. The flag decides about the separator
// rather than line.empty(), which would lose the NUL after an empty first field.
std::string ref_line(std::initializer_list<std::string_view> fields) {
    std::string line;
    bool first = true;
    for (auto f : fields) {
        if (!first) line.push_back('\0');
        line.append(f);
        first = false;
    }
    return line + "\n";
}

// Throws on failure because ASSERT macros work only in functions returning void; the exception
// still fails the calling test and carries git's error text.
RefListing listing_of(const TestRepo& repo) {
    auto listing = read_ref_listing(repo.dir(), 2, 39);
    if (!listing) throw std::runtime_error(format_app_error(listing.error()));
    return *listing;
}

// Matches the full name, so "main" does not find refs/heads/main. The pointer leads into
// listing.refs and holds only while that listing lives unchanged; an unknown name gives nullptr.
const RefEntry* find_ref(const RefListing& listing, std::string_view name) {
    for (const auto& r : listing.refs) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

}  // namespace

TEST(RefParser, ReadsKindsTargetsAndTracking) {
    const std::string c(40, 'c'), t(40, 't'), tree(40, 'e');
    // The fields are name, object id, object type, peeled id, peeled type, symref target, upstream
    // and tracking text. Each id repeats its own letter, so the expected JSON shows whether the
    // commit, the tag object or the tree was picked.
    const std::string output =
        ref_line({"refs/heads/main", c, "commit", "", "", "", "refs/remotes/origin/main", "ahead 2, behind 13"}) +
        ref_line({"refs/heads/level", c, "commit", "", "", "", "refs/remotes/origin/level", ""}) +
        ref_line({"refs/heads/only-behind", c, "commit", "", "", "", "refs/remotes/origin/x", "behind 4"}) +
        ref_line({"refs/heads/gone", c, "commit", "", "", "", "refs/remotes/origin/gone", "gone"}) +
        ref_line({"refs/heads/bad-count", c, "commit", "", "", "", "refs/remotes/origin/b", "ahead x, behind +2"}) +
        ref_line({"refs/heads/local", c, "commit", "", "", "", "", ""}) +
        ref_line({"refs/heads/short", c, "commit", "", "", ""}) +  // 6 fields: skipped
        "\n" +
        ref_line({"refs/remotes/origin/HEAD", c, "commit", "", "", "refs/remotes/origin/main", "", ""}) +
        ref_line({"refs/tags/annotated", t, "tag", c, "commit", "", "", ""}) +
        ref_line({"refs/tags/light", c, "commit", "", "", "", "", ""}) +
        ref_line({"refs/tags/of-tree", t, "tag", tree, "tree", "", "", ""}) +
        ref_line({"refs/tags/bare-tree", tree, "tree", "", "", "", "", ""}) +
        ref_line({"refs/stash", c, "commit", "", "", "", "", ""}) +
        ref_line({"refs/notes/commits", c, "commit", "", "", "", "", ""}) +
        ref_line({"HEAD", c, "commit", "", "", "", "", ""});
    std::string crlf = ref_line({"refs/heads/crlf", c, "commit", "", "", "", "", ""});
    // Puts the carriage return just before the final newline, which makes it part of the last
    // field. It must not be taken for tracking text.
    crlf.insert(crlf.size() - 1, "\r");

    const auto entries = parse_ref_lines(output + crlf);
    std::vector<std::string> json;
    // Comparing dumped text rather than JSON values also pins the order of the keys and which of
    // them are left out.
    for (const auto& e : entries) json.push_back(ref_entry_to_json(e).dump());
    const std::string C = "\"" + c + "\"", T = "\"" + t + "\"", E = "\"" + tree + "\"";
    // targetId is the object itself for a commit, the peeled id for a tag of a commit, and null
    // when a tree is at the end. Counts appear only with an upstream that still exists: empty
    // tracking text means 0 and 0, "behind 4" means 0 and 4, and numbers that do not parse, such
    // as "x" or "+2", count as 0. The blank line and the record of six fields leave no entry.
    EXPECT_THAT(json, ::testing::ElementsAre(
        R"({"name":"refs/heads/main","shortName":"main","kind":"localBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstream":"refs/remotes/origin/main","ahead":2,"behind":13,"upstreamGone":false})",
        R"({"name":"refs/heads/level","shortName":"level","kind":"localBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstream":"refs/remotes/origin/level","ahead":0,"behind":0,"upstreamGone":false})",
        R"({"name":"refs/heads/only-behind","shortName":"only-behind","kind":"localBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstream":"refs/remotes/origin/x","ahead":0,"behind":4,"upstreamGone":false})",
        R"({"name":"refs/heads/gone","shortName":"gone","kind":"localBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstream":"refs/remotes/origin/gone","upstreamGone":true})",
        R"({"name":"refs/heads/bad-count","shortName":"bad-count","kind":"localBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstream":"refs/remotes/origin/b","ahead":0,"behind":0,"upstreamGone":false})",
        R"({"name":"refs/heads/local","shortName":"local","kind":"localBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstreamGone":false})",
        R"({"name":"refs/remotes/origin/HEAD","shortName":"origin/HEAD","kind":"remoteBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"symrefTarget":"refs/remotes/origin/main","upstreamGone":false})",
        R"({"name":"refs/tags/annotated","shortName":"annotated","kind":"tag","objectId":)" + T + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":true,"upstreamGone":false})",
        R"({"name":"refs/tags/light","shortName":"light","kind":"tag","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstreamGone":false})",
        R"({"name":"refs/tags/of-tree","shortName":"of-tree","kind":"tag","objectId":)" + T +
            R"(,"targetId":null,"isAnnotatedTag":true,"upstreamGone":false})",
        R"({"name":"refs/tags/bare-tree","shortName":"bare-tree","kind":"tag","objectId":)" + E +
            R"(,"targetId":null,"isAnnotatedTag":false,"upstreamGone":false})",
        R"({"name":"refs/stash","shortName":"stash","kind":"other","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstreamGone":false})",
        R"({"name":"refs/notes/commits","shortName":"notes/commits","kind":"other","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstreamGone":false})",
        R"({"name":"HEAD","shortName":"HEAD","kind":"other","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstreamGone":false})",
        R"({"name":"refs/heads/crlf","shortName":"crlf","kind":"localBranch","objectId":)" + C + R"(,"targetId":)" + C +
            R"(,"isAnnotatedTag":false,"upstreamGone":false})"));
}

TEST(RefParser, StashLogGroupsOfThree) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, which a plain literal would lose on conversion. The
    // literal is split before 1700000000 because \0 followed by 17 would be read as one octal
    // escape.
    const std::string output = "aaa\0On main: first  \0"s + "1700000000\0"s + " bbb \0second\0not-a-time\0"s +
                               "ccc\0third\0-5\0"s + "ddd\0left over"s;
    const auto stashes = parse_stash_log(std::string_view(output.data(), output.size()));
    ASSERT_EQ(stashes.size(), 3u);
    // Each group is id, message and time, and the index is the group's position. Blanks around an
    // id go, but the message keeps its trailing ones; "not-a-time" becomes 0 and -5 stays
    // negative. The last two fields, "ddd" and "left over", make no full group and are dropped.
    EXPECT_EQ(stashes[0], (StashEntry{0, "aaa", "On main: first  ", 1700000000}));
    EXPECT_EQ(stashes[1], (StashEntry{1, "bbb", "second", 0}));
    EXPECT_EQ(stashes[2], (StashEntry{2, "ccc", "third", -5}));
    EXPECT_TRUE(parse_stash_log("").empty());
    // The explicit length 3 carries the NUL along, giving two fields, one short of a group.
    EXPECT_TRUE(parse_stash_log(std::string("a\0b", 3)).empty());
}

TEST(RefListing, RealRepositoryWithBranchesTagsStashesAndWorktrees) {
    TempDir dir;
    TestRepo origin(dir / "origin");
    origin.commit_file("a", "1", "one");
    origin.git({"branch", "doomed"});
    TestRepo repo = TestRepo::clone(origin, dir / "clone");
    // The order matters: the branch can track origin/doomed only while that ref exists. Deleting
    // it at the origin and pruning then leaves an upstream that is configured but gone.
    repo.git({"branch", "--track", "doomed", "origin/doomed"});
    origin.git({"branch", "-D", "doomed"});
    repo.git({"fetch", "--quiet", "--prune"});
    const std::string head = repo.commit_file("b", "2", "two");
    repo.git({"tag", "light"});
    repo.git({"tag", "-a", "-m", "annotated", "annotated"});
    const std::string tree = output_text(repo.git({"rev-parse", "HEAD^{tree}"}));
    repo.git({"tag", "a-tree", tree});
    // This ref must stay out of the listing but still count in the revision, as the end of the
    // test checks.
    repo.git({"update-ref", "refs/tessellary/checkpoints/x", head});
    repo.write("a", "dirty 1");
    repo.stash("first stash");
    repo.write("a", "dirty 2");
    repo.stash("second");
    repo.add_worktree(dir / "wt", "side");

    const RefListing listing = listing_of(repo);
    std::vector<std::string> names;
    for (const auto& r : listing.refs) names.push_back(r.name);
    // The order is by full ref name. origin/doomed was pruned, and the checkpoint ref is left out.
    EXPECT_THAT(names, ::testing::ElementsAre("refs/heads/doomed", "refs/heads/main", "refs/heads/side",
                                              "refs/remotes/origin/HEAD", "refs/remotes/origin/main", "refs/stash",
                                              "refs/tags/a-tree", "refs/tags/annotated", "refs/tags/light"));
    const RefEntry* main = find_ref(listing, "refs/heads/main");
    // The clone started level with its origin, and the commit of "b" came after, hence 1 ahead and
    // 0 behind.
    EXPECT_EQ(main->ahead, 1u);
    EXPECT_EQ(main->behind, 0u);
    EXPECT_TRUE(find_ref(listing, "refs/heads/doomed")->upstream_gone);
    EXPECT_EQ(find_ref(listing, "refs/remotes/origin/HEAD")->symref_target, "refs/remotes/origin/main");
    const RefEntry* annotated = find_ref(listing, "refs/tags/annotated");
    EXPECT_TRUE(annotated->is_annotated_tag);
    // An annotated tag is an object of its own, so its id differs from the commit it leads to.
    EXPECT_NE(annotated->object_id, head);
    EXPECT_EQ(annotated->target_id, head);
    EXPECT_EQ(find_ref(listing, "refs/tags/light")->target_id, head);
    EXPECT_EQ(find_ref(listing, "refs/tags/a-tree")->target_id, std::nullopt);

    ASSERT_EQ(listing.stashes.size(), 2u);
    EXPECT_EQ(listing.stashes[0].index, 0u);
    // Git numbers stashes from the newest, so the second one made has index 0.
    EXPECT_EQ(listing.stashes[0].message, "On main: second");
    EXPECT_EQ(listing.stashes[1].message, "On main: first stash");
    // A time that does not parse would be 0, so this bound shows that a real one was read.
    EXPECT_GT(listing.stashes[1].time, 1704067200);
    EXPECT_EQ(listing.stashes[0].commit_id, output_text(repo.git({"rev-parse", "stash@{0}"})));

    ASSERT_EQ(listing.worktrees.size(), 2u);
    EXPECT_TRUE(listing.worktrees[0].is_current);
    EXPECT_EQ(listing.worktrees[1].branch, "refs/heads/side");

    const Json json = ref_listing_to_json(listing);
    // ordered_json keeps the order of insertion, so stepping through the iterators checks the
    // order of the keys as well as their names.
    EXPECT_EQ(std::vector<std::string>({"refs", "stashes", "worktrees", "revision"}),
              (std::vector<std::string>{json.begin().key(), std::next(json.begin()).key(), std::next(json.begin(), 2).key(),
                                        std::next(json.begin(), 3).key()}));
    EXPECT_EQ(json["stashes"][1].dump().substr(0, 12), R"({"index":1,")");
    // What list_refs answers is the text of that same value.
    EXPECT_EQ(ref_listing_json_text(listing), json_text(json));

    // The revision is the digest of git's three raw answers, the own refs included.
    const std::string raw_refs = repo.git({"for-each-ref", "--format=" + std::string(kRefFormat)});
    // The answers go into the digest as git printed them, without output_text, and in this order;
    // other bytes or another order would give a different revision.
    const std::string raw_symbolic = repo.git({"symbolic-ref", "--quiet", "HEAD"});
    const std::string raw_head = repo.git({"rev-parse", "--verify", "--quiet", "HEAD"});
    EXPECT_EQ(listing.revision, fnv1a_hex({raw_refs, raw_symbolic, raw_head}));
}

TEST(RefListing, RepositoryWithoutCommitsListsNothing) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const RefListing listing = listing_of(repo);
    EXPECT_TRUE(listing.refs.empty());
    EXPECT_TRUE(listing.stashes.empty());
    // A HEAD without a commit is no error: the listing still has a revision of full length.
    EXPECT_EQ(listing.revision.size(), 16u);
    auto tips = list_ref_tips(repo.dir());
    ASSERT_TRUE(tips);
    EXPECT_TRUE(tips->empty());
}

TEST(RefListing, RevisionChangesWithRefsAndHeadOnly) {
    TempDir dir;
    TestRepo origin(dir / "origin");
    const std::string first = origin.commit_file("a", "1", "one");
    TestRepo repo = TestRepo::clone(origin, dir / "clone");
    // Reads a new listing on each call, so the value reflects the repository at that moment.
    auto revision = [&] { return listing_of(repo).revision; };

    std::string last = revision();
    // Two readings with nothing changed between them must agree, so nothing like a clock may enter
    // the digest.
    EXPECT_EQ(revision(), last);
    auto expect_change = [&](std::string_view what) {
        const std::string now = revision();
        EXPECT_NE(now, last) << what;
        // Moving the baseline on compares each step with the one just before it, not with the
        // start.
        last = now;
    };
    repo.write("a", "worktree edits do not count");
    EXPECT_EQ(revision(), last);
    repo.git({"checkout", "--", "a"});

    repo.commit_file("b", "2", "two");
    expect_change("HEAD moved");
    repo.git({"branch", "topic"});
    expect_change("ref created");
    repo.git({"branch", "-f", "topic", first});
    expect_change("ref moved");
    repo.git({"switch", "--quiet", "topic"});
    expect_change("HEAD switched branch");
    // Git refuses to delete the branch that is checked out, so HEAD has to leave topic before the
    // deletion below.
    repo.git({"switch", "--quiet", "main"});
    expect_change("HEAD switched back");
    repo.git({"branch", "-D", "topic"});
    expect_change("ref deleted");
    repo.git({"update-ref", "refs/tessellary/checkpoints/c1", first});
    expect_change("checkpoint created");
    // The checkpoint has changed the revision, yet the listing still holds just the three ordinary
    // refs.
    EXPECT_EQ(listing_of(repo).refs.size(), 3u);  // main, origin/HEAD, origin/main
    repo.git({"update-ref", "-d", "refs/tessellary/checkpoints/c1"});
    expect_change("checkpoint removed");
    // main already had one commit of its own, so this fetch takes it from 1 ahead to 1 ahead and 1
    // behind, and moves origin/main too.
    origin.commit_file("a", "3", "three");
    repo.git({"fetch", "--quiet"});
    expect_change("tracking counts changed");
}

TEST(RefTips, HeadFirstThenEachCommitOnce) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string one = repo.commit_file("a", "1", "one");
    const std::string two = repo.commit_file("a", "2", "two");
    repo.git({"tag", "-a", "-m", "tag of main", "v2"});
    repo.git({"tag", "v1", one});
    const std::string tree = output_text(repo.git({"rev-parse", "HEAD^{tree}"}));
    repo.git({"tag", "tree-tag", tree});
    const std::string three = repo.commit_file("a", "3", "three");
    // HEAD is detached first because git will not force a branch that is checked out. Afterwards
    // no ref points at the third commit, so only HEAD can supply it.
    repo.git({"checkout", "--quiet", "--detach", three});
    repo.git({"branch", "-f", "main", two});

    auto tips = list_ref_tips(repo.dir());
    ASSERT_TRUE(tips) << format_app_error(tips.error());
    // HEAD gives three, then the refs follow by name: main gives two, tree-tag leads to no commit
    // and is passed over, v1 gives one, and v2 peels to two, which is already in the list.
    EXPECT_THAT(*tips, ::testing::ElementsAre(three, two, one));
}
