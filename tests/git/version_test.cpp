#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "git/exec.hpp"
#include "git/version.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;

TEST(GitVersion, ParsesGitsAnswers) {
    struct Case {
        const char* answer;
        std::optional<GitVersion> accepted;
        ErrorKind kind = ErrorKind::GitFailed;
    };
    const Case cases[] = {
        {"git version 2.39.3 (Apple Git-146)", GitVersion{2, 39, 3}},
        {"git version 2.45.windows.1", GitVersion{2, 45, 0}},
        {"git version 2.31", GitVersion{2, 31, 0}},
        {"git version 3.0", GitVersion{3, 0, 0}},
        {"  git version  2.40.1  \r", GitVersion{2, 40, 1}},
        {"git version 2.30.9", std::nullopt, ErrorKind::GitTooOld},
        {"git version 1.99.0", std::nullopt, ErrorKind::GitTooOld},
        {"git version 2", std::nullopt},
        {"git version x.1", std::nullopt},
        {"git version 2.x", std::nullopt},
        {"git version 4294967296.0", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) {
        auto info = parse_git_version(c.answer, "/usr/bin/git");
        if (c.accepted) {
            ASSERT_TRUE(info) << c.answer;
            EXPECT_EQ(info->version, *c.accepted) << c.answer;
            EXPECT_EQ(info->minimum_version, "2.31");
            continue;
        }
        ASSERT_FALSE(info) << c.answer;
        EXPECT_EQ(info.error().kind, c.kind) << c.answer;
    }
    EXPECT_EQ(parse_git_version("git version 2.39.3 (Apple Git-146)", "").value().version_text, "2.39.3 (Apple Git-146)");
    EXPECT_EQ(parse_git_version("git version 2.30.9", "").error(),
              make_error(ErrorKind::GitTooOld, "Git 2.30.9 is too old. Version 2.31 or newer is required.",
                         {"Update Git, then restart the app."}));
    EXPECT_EQ(parse_git_version("hello", "").error().detail, "hello");
    EXPECT_EQ(parse_git_version("git version 2", "").error().message, "Could not understand the Git version.");
}

TEST(GitVersion, LeadingNumber) {
    EXPECT_EQ(leading_number("45windows"), 45u);
    EXPECT_EQ(leading_number("4294967295"), 4294967295u);
    EXPECT_FALSE(leading_number("4294967296"));
    EXPECT_FALSE(leading_number("x1"));
    EXPECT_FALSE(leading_number(""));
}

TEST(GitVersion, TheFirstGoodAnswerIsKeptAndFailuresAreNot) {
    auto state = std::make_unique<AppState>(Database{});
    {
        FakeGit old("echo 'git version 2.20.0'");
        ScopedGitExecutable use(old.executable());
        EXPECT_EQ(ensure_git_version(*state).error().kind, ErrorKind::GitTooOld);
    }
    GitInfo first;
    {
        FakeGit good("echo 'git version 2.44.1'");
        ScopedGitExecutable use(good.executable());
        first = ensure_git_version(*state).value();
        EXPECT_EQ(first.executable, good.executable().string());
        EXPECT_EQ(git_info_to_json(first).dump(),
                  R"({"versionText":"2.44.1","version":{"major":2,"minor":44,"patch":1},"executable":")" +
                      good.executable().string() + R"(","minimumVersion":"2.31"})");
    }
    ScopedGitExecutable none(std::nullopt);  // git gone: the stored answer still stands
    EXPECT_EQ(ensure_git_version(*state).value(), first);
}

TEST(GitVersion, NoGitIsReportedAsNotFound) {
    auto state = std::make_unique<AppState>(Database{});
    ScopedGitExecutable none(std::nullopt);
    EXPECT_EQ(ensure_git_version(*state).error().kind, ErrorKind::GitNotFound);
}
