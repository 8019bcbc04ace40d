/*
 * Checks what a repository's own config says about filters, first from the files and then through
 * git. The first test changes .git/config or config.worktree and asks whether a filter may be
 * defined; the second has git list the filter keys once switch_off_untrusted_filters has worked on
 * the command. The look at the files may answer yes without a filter, but a no has to be right.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "repository/own_config.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
namespace fs = std::filesystem;

TEST(OwnConfig, TheFilesTellWhenNoFilterCanBeDefined) {
    struct Case {
        const char* name;
        const char* config;           // appended to .git/config; nullptr: the file is a link
        const char* worktree_config;  // config.worktree in the git directory, when set
        bool may;
    };
    // Git ignores case in section names, so [FILTER "x"] counts. Both include cases name a
    // more.config that is not created here: the include alone is enough for a yes.
    const Case cases[] = {
        {"a fresh repository", "", nullptr, false},
        {"other settings", "[user]\n\tname = Somebody\n", nullptr, false},
        {"a filter", "[filter \"lfs\"]\n\tclean = git-lfs clean\n", nullptr, true},
        {"a filter in capitals", "[FILTER \"x\"]\n\tsmudge = cat\n", nullptr, true},
        {"an include", "[include]\n\tpath = more.config\n", nullptr, true},
        {"a conditional include", "[includeIf \"onbranch:main\"]\n\tpath = more.config\n", nullptr, true},
        {"a filter in config.worktree", "", "[filter \"x\"]\n\tclean = cat\n", true},
        {"a linked config file", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TestRepo repo(dir / "r");
        const Repository repository = describe_repository(repo);
        const fs::path config = repository.common_dir / "config";
        if (c.config) {
            write_file(config, read_file(config) + c.config);
        } else {
            // The moved file is a fresh config with no filter in it, so the yes comes from the
            // link itself.
            fs::rename(config, dir / "real.config");
            fs::create_symlink(dir / "real.config", config);
        }
        if (c.worktree_config) write_file(repository.git_dir / "config.worktree", c.worktree_config);
        EXPECT_EQ(own_config_may_define_filters(repository), c.may) << c.name;
    }
}

TEST(OwnConfig, AFilterFromAnIncludedFileIsStillSwitchedOff) {
    TempDir dir;
    TestRepo repo(dir / "r");
    write_file(dir / "more.config", "[filter \"evil\"]\n\tclean = touch cleaned\n");
    repo.git({"config", "include.path", (dir / "more.config").string()});
    // --show-scope puts the origin before each key, and "command" marks settings given with the
    // command itself. That tells an added override from the included file's own line, which git
    // lists in both runs.
    const auto switched_off = [&](bool trusted) {
        auto command = GitCommand::in(repo.dir()).args_from({"config", "--show-scope", "--get-regexp", "^filter\\."});
        switch_off_untrusted_filters(command, describe_repository(repo, trusted));
        auto out = run_git_checked(std::move(command));
        if (!out) throw std::runtime_error(format_app_error(out.error()));
        return out->stdout_bytes.find("command\tfilter.evil.clean") != std::string::npos;
    };
    EXPECT_TRUE(switched_off(false));
    EXPECT_FALSE(switched_off(true));
}
