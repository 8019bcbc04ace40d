/*
 * Checks has_conflict_markers on literal text, then runs the get_files_with_conflict_markers
 * command on a real temporary repository. SetUp commits one file and registers the repository, so
 * a test only has to write files and name them. found() wraps plain names as display records,
 * sends them through scan() and unpacks the reported names; tests that need a raw path or expect a
 * failure call scan() themselves.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "operations/conflict_markers.hpp"
#include "operations/recovery_commands.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

class ConflictMarkers : public ::testing::Test {
protected:
    // Members are built in this order, and the repository path comes from dir, so dir has to stay
    // first; it is also destroyed last.
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;

    void SetUp() override {
        repo.commit_file("README", "hello\n", "first");
        id = open_in_registry(*state, repo.dir());
    }
    CommandAnswer scan(const json& paths) {
        return call_command(recovery_commands(), *state, "get_files_with_conflict_markers",
                            {{"repositoryId", id}, {"paths", paths}});
    }
    // The display names the scan reports for plain paths.
    std::vector<std::string> found(const std::vector<std::string>& names) {
        json paths = json::array();
        for (const auto& name : names) paths.push_back({{"display", name}});
        auto answer = scan(paths);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed call is
        // recorded here and the guard below yields an empty list.
        EXPECT_TRUE(answer.result) << (answer.error ? format_app_error(*answer.error) : *answer.rejection);
        std::vector<std::string> out;
        if (answer.result) {
            for (const auto& entry : *answer.result) out.push_back(entry["display"]);
        }
        return out;
    }
};

}  // namespace

TEST(ConflictMarkerLines, ExactLineRules) {
    struct Case {
        std::string text;
        bool reported;
    };
    // A text is reported when it has both a start line and an end line: exactly seven characters
    // at the line's beginning, then a space, a CR or the end of the line. The middle ======= line
    // is not required, as the fourth case shows.
    const std::vector<Case> cases = {
        {"<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> other\n", true},       // labels after a space
        {"<<<<<<<\nours\n=======\ntheirs\n>>>>>>>", true},                     // bare markers, no final LF
        {"<<<<<<< HEAD\r\nours\r\n=======\r\n>>>>>>> other\r\n", true},       // CR LF endings
        {"<<<<<<<\r\n>>>>>>>\r\n", true},                                     // bare markers before CR
        {">>>>>>> end first\nx\n<<<<<<< start later\n", true},                // any order
        {"<<<<<<<<\n>>>>>>>\n", false},                                       // eight '<'
        {"<<<<<<<\n>>>>>>>>\n", false},                                       // eight '>'
        {" <<<<<<< HEAD\n>>>>>>> other\n", false},                            // indented start
        {"<<<<<<<\t HEAD\n>>>>>>> other\n", false},                           // a tab is not a blank here
        {"<<<<<<<x\n>>>>>>> other\n", false},                                 // glued label
        {"<<<<<<< HEAD\nours\n=======\n", false},                             // start only
        {"=======\n>>>>>>> other\n", false},                                  // end only
        {"<<<<<<\n>>>>>>\n", false},                                          // six of each
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_conflict_markers(c.text), c.reported) << c.text;
}

TEST_F(ConflictMarkers, ReportsCopiesOfTheGivenPathsInOrder) {
    repo.write("a.txt", "<<<<<<< HEAD\n1\n=======\n2\n>>>>>>> b\n");
    repo.write("clean.txt", "nothing here\n");
    repo.write("dir/b.txt", "<<<<<<<\n>>>>>>>\n");
    // The byte 0xe9 is not valid UTF-8 here, so a display name alone cannot carry this file name;
    // the raw record further down does.
    repo.write("caf\xe9.txt", "<<<<<<<\n>>>>>>>\n");

    // Repeated paths are reported twice; missing and clean ones are left out; "." components pass.
    EXPECT_EQ(found({"dir/b.txt", "clean.txt", "missing.txt", "a.txt", "./a.txt", "dir", "a.txt"}),
              (std::vector<std::string>{"dir/b.txt", "a.txt", "./a.txt", "a.txt"}));

    // A raw path comes back as the same record, not rebuilt.
    const json raw = {{"display", "caf\xef\xbf\xbd.txt"}, {"rawHex", "636166e92e747874"}};
    auto answer = scan(json::array({raw}));
    ASSERT_TRUE(answer.result);
    // Comparing the dumped text also fixes the key order, display before rawHex.
    EXPECT_EQ(answer.result->dump(), "[{\"display\":\"caf\xef\xbf\xbd.txt\",\"rawHex\":\"636166e92e747874\"}]");

    EXPECT_EQ(*scan(json::array()).result, ordered_json::array());
}

TEST_F(ConflictMarkers, ReadsOnlyTheFirstEightMebibytes) {
    std::string big(kConflictScanLimit, 'x');
    // The filler is exactly kConflictScanLimit bytes and ends in a newline. In beyond.txt the
    // first marker therefore starts a line at the first byte past the limit, while inside.txt is
    // larger than the limit but has its markers at the very front.
    big[kConflictScanLimit - 1] = '\n';
    repo.write("beyond.txt", big + "<<<<<<< HEAD\n>>>>>>> other\n");
    std::string inside = "<<<<<<< HEAD\n>>>>>>> other\n" + big;
    repo.write("inside.txt", inside);
    EXPECT_EQ(found({"beyond.txt", "inside.txt"}), (std::vector<std::string>{"inside.txt"}));
}

TEST_F(ConflictMarkers, OnlyRegularFilesInsideTheWorkingTree) {
    const std::string conflicted = "<<<<<<< HEAD\n>>>>>>> other\n";
    repo.write("real.txt", conflicted);
    fs::create_symlink("real.txt", repo.dir() / "link.txt");
    // A folder outside the working tree with a conflicted file, reached through a symlinked folder.
    write_file(dir / "outside" / "secret.txt", conflicted);
    fs::create_directory_symlink(dir / "outside", repo.dir() / "out");
    fs::create_directory(repo.dir() / "sub");
    // The relative target is resolved from repo/sub, so two steps up lead to dir and then into
    // outside, which leaves the working tree just as the absolute link does.
    fs::create_directory_symlink("../../outside", repo.dir() / "sub" / "up");
    // A FIFO nobody writes to: opening or reading it must not block.
    ASSERT_EQ(::mkfifo((repo.dir() / "pipe").c_str(), 0600), 0);
    // A file that cannot be opened.
    repo.write("locked.txt", conflicted);
    fs::permissions(repo.dir() / "locked.txt", fs::perms::none);
    const bool can_read_anyway = ::access((repo.dir() / "locked.txt").c_str(), R_OK) == 0;  // root

    auto reported = found({"link.txt", "out/secret.txt", "sub/up/secret.txt", "pipe", "real.txt", "locked.txt"});
    // locked.txt is requested last, so appending it below keeps expected in request order when the
    // permission bits do not stop this user.
    std::vector<std::string> expected{"real.txt"};
    if (can_read_anyway) expected.push_back("locked.txt");
    EXPECT_EQ(reported, expected);
    fs::permissions(repo.dir() / "locked.txt", fs::perms::owner_all);
}

TEST_F(ConflictMarkers, ARefusedPathFailsTheWholeCall) {
    repo.write("a.txt", "<<<<<<<\n>>>>>>>\n");
    // The first bad path climbs out and comes back to a file that exists, yet is still refused.
    // The others include an absolute path, an empty one and a rawHex of a single digit, which is
    // half a byte. A valid conflicted path goes first in each call, so the test shows that no
    // partial result is returned.
    for (const json& bad : {json{{"display", "../repo/a.txt"}}, json{{"display", "/etc/passwd"}},
                            json{{"display", ""}}, json{{"display", "a"}, {"rawHex", "6"}},
                            json{{"display", "x"}, {"rawHex", "612f2e2e2f62"}}}) {
        auto answer = scan(json::array({{{"display", "a.txt"}}, bad}));
        ASSERT_TRUE(answer.error) << bad.dump();
        EXPECT_EQ(answer.error->kind, ErrorKind::InvalidInput);
        EXPECT_EQ(answer.error->message, "Invalid repository path.");
    }
    auto unknown = call_command(recovery_commands(), *state, "get_files_with_conflict_markers",
                                {{"repositoryId", "nope"}, {"paths", json::array()}});
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind, ErrorKind::RepositoryNotFound);
}
