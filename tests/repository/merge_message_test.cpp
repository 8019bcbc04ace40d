/*
 * Exercises the prepared commit message at three depths: the text clean-up alone, the
 * get_prepared_message command over a real stopped merge, and the reading of MERGE_MSG from a
 * plain directory. The last needs no repository, because read_prepared_message takes just the git
 * directory. Having no message is nullopt in C++ and a null result through the command.
 */
#include "repository/merge_message.hpp"

#include <sys/stat.h>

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

TEST(PreparedMessage, CleansCommentsLineEndsAndBlanks) {
    // A # drops a line only in the first column, so "  # kept" stays. Trimming the whole text has
    // to come after that: done earlier, it would turn "  # first line keeps its text" into a
    // comment and lose it. The lone byte ff is not valid UTF-8 and becomes U+FFFD, the bytes ef bf
    // bd.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"# only\n\n#comments\n   \n", std::nullopt},
        {"Merge branch 'x'\n\nBody line\n\n# Conflicts:\n#\tf.txt\n", "Merge branch 'x'\n\nBody line"},
        {"Subject\r\nBody\r\n", "Subject\nBody"},
        {"Subject\n  # kept\nsee #1\n", "Subject\n  # kept\nsee #1"},
        {"  # first line keeps its text\n", "# first line keeps its text"},
        {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(clean_prepared_message(input), expected) << input;
}

TEST(PreparedMessage, StoppedMergeAndNoneThroughTheCommand) {
    TempDir tmp;
    TestRepo repo(tmp / "r");
    repo.commit_file("f", "x\n", "base");
    AppState state(open_memory_database().value());
    const std::string id = open_repository(state, repo.dir().string()).value()["id"];
    const auto table = history_commands();
    auto none = testing::call_command(table, state, "get_prepared_message", {{"repositoryId", id}});
    ASSERT_TRUE(none.result);
    EXPECT_TRUE(none.result->is_null());

    repo.make_merge_conflict("c.txt");
    auto stopped = testing::call_command(table, state, "get_prepared_message", {{"repositoryId", id}});
    ASSERT_TRUE(stopped.result);
    const std::string message = *stopped.result;
    EXPECT_TRUE(message.starts_with("Merge branch 'other'")) << message;
    // Git names the conflicted files in comment lines, so a message without # shows that the
    // command cleans the text too.
    EXPECT_EQ(message.find('#'), std::string::npos) << message;
    EXPECT_FALSE(message.ends_with("\n"));
}

TEST(PreparedMessage, ReadsOnlyARegularFileWithinTheCap) {
    TempDir tmp;
    const auto git_dir = tmp / "git";
    std::filesystem::create_directories(git_dir);
    testing::write_file(tmp / "private", "secret message\n");

    std::filesystem::create_symlink(tmp / "private", git_dir / "MERGE_MSG");
    EXPECT_EQ(read_prepared_message(git_dir), std::nullopt);  // a link is not followed
    std::filesystem::remove(git_dir / "MERGE_MSG");

    // Opening a FIFO for reading normally blocks until a writer comes, so a wrong read would hang
    // here rather than fail.
    ASSERT_EQ(mkfifo((git_dir / "MERGE_MSG").c_str(), 0600), 0);
    EXPECT_EQ(read_prepared_message(git_dir), std::nullopt);  // returns at once, no writer needed
    std::filesystem::remove(git_dir / "MERGE_MSG");

    std::filesystem::create_directory(git_dir / "MERGE_MSG");
    EXPECT_EQ(read_prepared_message(git_dir), std::nullopt);
    std::filesystem::remove(git_dir / "MERGE_MSG");

    // The limit is inclusive, and one byte more gives nothing instead of a shortened text.
    testing::write_file(git_dir / "MERGE_MSG", std::string(kPreparedMessageLimit + 1, 'a'));
    EXPECT_EQ(read_prepared_message(git_dir), std::nullopt);
    testing::write_file(git_dir / "MERGE_MSG", std::string(kPreparedMessageLimit, 'a'));
    EXPECT_EQ(read_prepared_message(git_dir)->size(), kPreparedMessageLimit);
}

}  // namespace
}  // namespace tsl
