// Where the window's folder chooser opens and what it hands the page for the chosen folder.
#include <gtest/gtest.h>

#include "core/storage.hpp"
#include "shell/folder_chooser.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;

TEST(FolderChooser, StartsInTheFolderHoldingTheLatestRepositoryElseAtHome) {
    TempDir home, work;
    ScopedEnv home_env("HOME", home.path().string());
    auto state = memory_app_state();
    EXPECT_EQ(chooser_start_folder(*state), home.path()) << "nothing opened yet";

    TestRepo older(work / "older" / "tools");
    TestRepo latest(work / "projects" / "site");
    const auto older_id = open_in_registry(*state, older.dir());
    const auto latest_id = open_in_registry(*state, latest.dir());
    auto set_opened_at = [&](const std::string& id, std::int64_t at) {
        ASSERT_TRUE(state->database.lock()->execute("UPDATE repositories SET last_opened_at = ?1 WHERE id = ?2", {at, id}));
    };
    set_opened_at(older_id, 1000);
    set_opened_at(latest_id, 2000);
    EXPECT_EQ(chooser_start_folder(*state), work / "projects");

    fs::remove_all(work / "projects");
    EXPECT_EQ(chooser_start_folder(*state), home.path()) << "the latest one's folder is gone";
}

TEST(FolderChooser, AnswersTheWorkingFolderForARepositorysGitDirectoryOnly) {
    TempDir tmp;
    TestRepo repo(tmp / "repo");
    write_file(tmp / "plain" / ".git" / "notes.txt", "not a repository\n");
    const fs::path cases[][2] = {
        {repo.dir() / ".git", repo.dir()},
        {repo.dir() / ".git/", repo.dir()},
        {repo.dir(), repo.dir()},
        {repo.dir() / ".git" / "refs", repo.dir() / ".git" / "refs"},
        {tmp / "plain" / ".git", tmp / "plain" / ".git"},
        {tmp / "missing" / ".git", tmp / "missing" / ".git"},
    };
    for (const auto& [chosen, answer] : cases) EXPECT_EQ(chooser_answer(chosen), answer) << chosen;
}
