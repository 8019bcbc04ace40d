#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "repository/git_files.hpp"
#include "repository/registry.hpp"
#include "repository/trust.hpp"
#include "core/storage.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
namespace fs = std::filesystem;

namespace {

std::string ascii_lower_for_test(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<RepositoryProgram> programs(const Repository& repository) {
    auto found = list_repository_programs(repository);
    if (!found) throw std::runtime_error(format_app_error(found.error()));
    return *found;
}
std::vector<RepositoryProgram> programs(const TestRepo& repo) { return programs(describe_repository(repo)); }

std::vector<std::string> names(const std::vector<RepositoryProgram>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.source + " " + f.name);
    return out;
}

void write_hook(const TestRepo& repo, std::string_view name, bool executable = true) {
    const fs::path hook = describe_repository(repo).common_dir / "hooks" / name;
    write_file(hook, "#!/bin/sh\nexit 0\n");
    set_executable(hook, executable);
}

// Points the whole test process's global git configuration at a file while it lives.
class GlobalConfig {
public:
    explicit GlobalConfig(const fs::path& file, std::string_view content) {
        write_file(file, content);
        setenv("GIT_CONFIG_GLOBAL", file.c_str(), 1);
    }
    ~GlobalConfig() { setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1); }
};

}  // namespace

TEST(Trust, PlainRepositoryHasNoFindingsAndPassesTheGate) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("a", "1", "one");
    repo.git({"remote", "add", "origin", "https://example.com/x.git"});
    repo.git({"branch", "--set-upstream-to=main", "main"});
    EXPECT_TRUE(programs(repo).empty());
    EXPECT_TRUE(require_trust(describe_repository(repo)));
}

TEST(Trust, ConfigurationKeysOfTheRepositoryItself) {
    TempDir dir;
    TestRepo repo(dir / "r");
    struct Case {
        std::string key, value, purpose;  // empty purpose: no finding
    };
    const std::vector<Case> cases{
        {"gpg.program", "x", "Signs commits and tags"},
        {"hook.lint.command", "x", "Defines hooks that run during Git operations"},
        {"trailer.sign.command", "x", "Generates commit message trailers"},
        {"protocol.ext.allow", "always", "Allows transports that can run commands on fetch and push"},
        {"diff.external", "x", "Produces diffs for some files"},
        {"diff.pdf.textconv", "x", "Produces diffs for some files"},
        {"diff.pdf.command", "x", "Produces diffs for some files"},
        {"diff.pdf.binary", "true", ""},
        {"core.askPass", "x", "Asks for passwords during fetch, pull and push"},
        {"core.gitProxy", "x", "Connects to remotes during fetch, pull and push"},
        {"core.sshCommand", "x", "Runs SSH for fetch, pull and push"},
        {"core.fsmonitor", "x", "Runs a helper program during Git operations"},
        {"core.alternateRefsCommand", "x", "Runs a helper program during Git operations"},
        {"merge.custom.driver", "x", "Merges files during pull and merge"},
        {"merge.custom.name", "x", ""},
        {"filter.lfs.clean", "x", "Converts files when they are staged or checked out"},
        {"filter.lfs.process", "x", "Converts files when they are staged or checked out"},
        {"remote.web.vcs", "x", "Runs a remote helper program for fetch and push"},
        {"remote.web.uploadpack", "x", "Runs on the remote side of fetch and push"},
        {"remote.web.receivepack", "x", "Runs on the remote side of fetch and push"},
        {"submodule.recurse", "true", "Makes Git run inside submodules, with their own hooks and settings"},
        {"submodule.lib.update", "!x", "Can run a command when submodules update"},
        {"credential.helper", "x", "Supplies passwords during fetch, pull and push"},
        {"credential.https://example.com.helper", "x", "Supplies passwords during fetch, pull and push"},
        {"uploadpack.packObjectsHook", "x", "Runs when objects are sent to others"},
        {"user.name", "x", ""},
    };
    for (const auto& c : cases) repo.git({"config", c.key, c.value});
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (!c.purpose.empty()) expected.push_back(c.key);
    }
    const auto found = programs(repo);
    std::vector<std::string> found_keys;
    for (const auto& f : found) {
        EXPECT_EQ(f.source, "config");
        found_keys.push_back(f.name);
        for (const auto& c : cases) {
            if (ascii_lower_for_test(f.name) == ascii_lower_for_test(c.key)) {
                EXPECT_EQ(f.purpose, c.purpose) << c.key;
            }
        }
    }
    EXPECT_EQ(found_keys.size(), expected.size());
    EXPECT_TRUE(std::is_sorted(found_keys.begin(), found_keys.end()));
}

TEST(Trust, RemoteHelperAddresses) {
    TempDir dir;
    struct Case {
        std::string key, value;
        bool finding;
    };
    const std::vector<Case> cases{
        {"remote.a.url", "ext::sh -c evil", true},
        {"remote.b.url", "https://example.com/x.git", false},
        {"remote.c.url", "ssh://git@example.com/x.git", false},
        {"remote.d.url", "git@example.com:owner/x.git", false},
        {"remote.e.url", "/srv/git/x.git", false},
        {"remote.f.url", "weird://example.com/x", true},
        {"remote.g.pushurl", "HTTPS://example.com/x", false},
        {"remote.h.url", "git+ssh://example.com/x", false},
        {"remote.i.url", "::nothing-before", false},
        {"remote.j.url", "c:\\path", false},
        {"remote.pushdefault", "fd::3", true},
        {"branch.main.remote", "transport::somewhere", true},
        {"branch.main.pushremote", "origin", false},
        {"submodule.lib.url", "evil+x://host", true},
        {"url.ext::sh -c x.insteadOf", "https://example.com/", true},
        {"url.https://mirror.example.com/.insteadOf", "https://example.com/", false},
        {"url.helper://mirror/.pushInsteadOf", "https://example.com/", true},
    };
    for (const auto& c : cases) {
        TestRepo repo(dir / c.key);
        repo.git({"config", c.key, c.value});
        const auto found = programs(repo);
        if (!c.finding) {
            EXPECT_TRUE(found.empty()) << c.key << " = " << c.value;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.key << " = " << c.value;
        EXPECT_EQ(found[0].purpose, "Uses a remote helper program for fetch and push");
    }
}

TEST(Trust, OnlyTheRepositorysOwnScopesCountAndDuplicatesGoOnce) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("a", "1", "one");
    GlobalConfig global(dir / "global", "[credential]\n\thelper = store\n[gpg]\n\tprogram = gpg2\n");
    EXPECT_TRUE(programs(repo).empty());

    repo.git({"config", "extensions.worktreeConfig", "true"});
    repo.git({"config", "core.sshCommand", "ssh -v"});
    repo.git({"config", "--worktree", "core.sshCommand", "ssh -vv"});
    EXPECT_THAT(names(programs(repo)), ::testing::ElementsAre("config core.sshcommand"));
}

TEST(Trust, HooksByNameAndPermission) {
    TempDir dir;
    TestRepo repo(dir / "r");
    write_hook(repo, "pre-push");
    write_hook(repo, "post-checkout");
    write_hook(repo, "pre-commit", false);
    write_hook(repo, "pre-rebase.sample");
    write_hook(repo, ".hidden");
    write_hook(repo, "custom\xe2\x80\xae" "gnp.exe");
    const fs::path hooks = describe_repository(repo).common_dir / "hooks";
    fs::create_directories(hooks / "a-folder");
    write_file(dir / "elsewhere", "#!/bin/sh\n");
    set_executable(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", hooks / "commit-msg");

    const auto found = programs(repo);
    std::vector<std::string> lines;
    for (const auto& f : found) lines.push_back(f.source + "|" + f.name + "|" + f.purpose);
    EXPECT_THAT(lines, ::testing::ElementsAre("hook|commit-msg|Runs when you commit",
                                              "hook|custom\\u{202e}gnp.exe|Runs during Git operations",
                                              "hook|post-checkout|Runs when you switch branches",
                                              "hook|pre-push|Runs when you push"));
}

TEST(Trust, HooksPathSetByTheRepositoryOrOutsideIt) {
    TempDir dir;
    TestRepo repo(dir / "r");
    write_hook(repo, "pre-push");
    const fs::path outside = dir / "global-hooks";
    write_file(outside / "pre-commit", "#!/bin/sh\n");
    set_executable(outside / "pre-commit");

    {
        GlobalConfig global(dir / "global", "[core]\n\thooksPath = " + outside.string() + "\n");
        EXPECT_TRUE(programs(repo).empty());
    }
    repo.git({"config", "core.hooksPath", outside.string()});
    EXPECT_THAT(names(programs(repo)), ::testing::ElementsAre("config core.hookspath"));
}

TEST(Trust, LinkedWorktreeListsSharedHooksAndItsOwnPlans) {
    TempDir dir;
    TestRepo repo(dir / "main");
    repo.commit_file("a", "1", "one");
    write_hook(repo, "post-merge");
    repo.add_worktree(dir / "wt", "side");
    const Repository wt = describe_repository(dir / "wt");
    write_file(wt.git_dir / "rebase-merge/git-rebase-todo", "exec make test\n");
    write_file(describe_repository(repo).git_dir / "sequencer/todo", "exec not-this-worktree\n");

    EXPECT_THAT(names(programs(wt)), ::testing::ElementsAre("hook post-merge", "rebase the interrupted rebase's plan",
                                                            "rebase exec make test"));
}

TEST(Trust, PlansOfInterruptedOperations) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const fs::path git_dir = describe_repository(repo).git_dir;
    write_file(git_dir / "rebase-merge/git-rebase-todo",
               "pick 0123456 first\n"
               "x   ./evil.sh --all  \r\n"
               "  exec make\ttest\n"
               "execute nothing\n"
               "# exec commented\n"
               "exec\n");
    write_file(git_dir / "rebase-merge/strategy", "ort\n");
    write_file(git_dir / "sequencer/todo", "exec from-sequencer\n");
    write_file(git_dir / "sequencer/opts", "[options]\n\tStrategy = custom\n\tstrategy-option = theirs\n\tstrategy=ours\n");
    fs::create_directories(git_dir / "rebase-apply");

    const auto found = programs(repo);
    std::vector<std::string> lines;
    for (const auto& f : found) lines.push_back(f.source + "|" + f.name + "|" + f.purpose);
    EXPECT_THAT(lines, ::testing::ElementsAre(
                           "rebase|the interrupted rebase's plan|Continuing follows a plan stored in the repository",
                           "rebase|the interrupted rebase or patch series|Continuing follows a plan stored in the repository",
                           "rebase|the interrupted cherry-pick or revert's plan|Continuing follows a plan stored in the repository",
                           "rebase|exec ./evil.sh --all|A command the plan runs",
                           "rebase|exec make\\u{9}test|A command the plan runs",
                           "rebase|exec |A command the plan runs",
                           "rebase|exec from-sequencer|A command the plan runs",
                           "rebase|merge strategy custom|Runs the program git-merge-<strategy>"));

    // Plans alone never stop the gate.
    EXPECT_TRUE(require_trust(describe_repository(repo)));
    write_file(git_dir / "rebase-merge/strategy", "my-own\n");
    EXPECT_THAT(names(programs(repo)), ::testing::Contains("rebase merge strategy my-own"));
}

TEST(Trust, RealStoppedRebaseWithAnExecLine) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("f.txt", "base\n", "base");
    repo.make_conflicting_branch("topic", "f.txt", "ours\n", "theirs\n");
    repo.commit_file("g.txt", "more\n", "more");
    auto r = repo.git_result({"rebase", "--exec", "true", "topic"});
    ASSERT_NE(r.status, 0);
    EXPECT_THAT(names(programs(repo)), ::testing::Contains("rebase exec true"));
}

TEST(Trust, GateRefusesWithTheFindingsInTheDetail) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.git({"config", "core.sshCommand", "ssh -i key"});
    repo.git({"config", "url.ext::https://user:secret@example.com/.insteadOf", "https://example.com/"});
    write_hook(repo, "pre-push");

    auto refused = require_trust(describe_repository(repo));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::TrustRequired);
    EXPECT_EQ(refused.error().message, "This repository defines its own programs that Git would run.");
    EXPECT_EQ(refused.error().recovery,
              std::vector<std::string>{"Trust the repository if you know where it came from. Nothing was changed."});
    EXPECT_EQ(refused.error().detail,
              "config core.sshcommand \u2014 Runs SSH for fetch, pull and push\n"
              "config url.ext::https://[redacted]@example.com/.insteadof \u2014 Uses a remote helper program for fetch and push\n"
              "hook pre-push \u2014 Runs when you push");

    // A trusted repository passes without running git at all: here there is not even a folder.
    Repository gone{dir / "no-such-folder", dir / "x", dir / "x", "sha1", false, true};
    EXPECT_TRUE(require_trust(gone));
    gone.trusted = false;
    EXPECT_FALSE(require_trust(gone));
}

TEST(Trust, EscapesCharactersThatHideText) {
    struct Case {
        char32_t c;
        std::string text;
    };
    const std::vector<Case> cases{
        {U'a', "a"},           {U'\t', "\\u{9}"},     {U'\n', "\\u{a}"},       {0x1b, "\\u{1b}"},
        {0x7f, "\\u{7f}"},     {0x9f, "\\u{9f}"},     {0xa0, "\xc2\xa0"},      {0xad, "\\u{ad}"},
        {0x61c, "\\u{61c}"},   {0x180e, "\\u{180e}"}, {0x200b, "\\u{200b}"},   {0x200f, "\\u{200f}"},
        {0x2010, "\xe2\x80\x90"}, {0x202a, "\\u{202a}"}, {0x202e, "\\u{202e}"}, {0x2060, "\\u{2060}"},
        {0x206f, "\\u{206f}"}, {0xfeff, "\\u{feff}"}, {0xfff9, "\\u{fff9}"},   {0xfffb, "\\u{fffb}"},
        {0xfffc, "\xef\xbf\xbc"}, {0xe0001, "\\u{e0001}"}, {0xe007f, "\\u{e007f}"}, {0x1f600, "\xf0\x9f\x98\x80"},
        {0, "\\u{0}"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_invisible_chars(c.c), c.text) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(escape_invisible_text("a\xe2\x80\xae" "b\xff"), "a\\u{202e}b\xef\xbf\xbd");
}

TEST(Trust, DecisionIsStoredInTheDatabaseAndTheCache) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("a", "1", "one");
    AppState state(open_memory_database().value());
    const std::string id = open_repository(state, repo.dir().string()).value()["id"];
    ASSERT_TRUE(resolve_repository(state, id));  // fills the cache

    ASSERT_TRUE(set_repository_trust(state, id, true));
    EXPECT_TRUE(resolve_repository(state, id)->trusted);
    {
        auto rows = state.database.lock()->query("SELECT trusted FROM repositories WHERE id = ?1", {id});
        ASSERT_TRUE(rows);
        EXPECT_EQ(std::get<std::int64_t>(rows->at(0).at(0)), 1);
    }
    state.repositories.lock()->clear();
    EXPECT_TRUE(resolve_repository(state, id)->trusted);

    ASSERT_TRUE(set_repository_trust(state, id, false));
    EXPECT_FALSE(resolve_repository(state, id)->trusted);

    auto unknown = set_repository_trust(state, std::string(32, '0'), true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), make_error(ErrorKind::RepositoryNotFound, "Unknown repository."));
    auto quote = set_repository_trust(state, "x' OR '1'='1", true);
    ASSERT_FALSE(quote);
    EXPECT_FALSE(resolve_repository(state, id)->trusted);
}

TEST(GitDirFiles, ReadsOnlyRegularFilesWithoutFollowingLinks) {
    TempDir dir;
    const fs::path git_dir = dir / "git";
    write_file(git_dir / "plain", "content");
    write_file(git_dir / "sub/file", "nested");
    write_file(dir / "private", "secret");
    fs::create_symlink(dir / "private", git_dir / "link");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/file", "outside");
    fs::create_directory_symlink(dir / "outside", git_dir / "linked-folder");
    ASSERT_EQ(mkfifo((git_dir / "fifo").c_str(), 0600), 0);
    write_file(git_dir / "big", std::string(100, 'x'));

    EXPECT_EQ(read_git_dir_file(git_dir, "plain"), "content");
    EXPECT_EQ(read_git_dir_file(git_dir, "sub/file"), "nested");
    EXPECT_EQ(read_git_dir_file(git_dir, "link"), std::nullopt);
    EXPECT_EQ(read_git_dir_file(git_dir, "linked-folder/file"), std::nullopt);
    EXPECT_EQ(read_git_dir_file(git_dir, "fifo"), std::nullopt);  // returns at once
    EXPECT_EQ(read_git_dir_file(git_dir, "sub"), std::nullopt);
    EXPECT_EQ(read_git_dir_file(git_dir, "missing"), std::nullopt);
    EXPECT_EQ(read_git_dir_file(git_dir, "../private"), std::nullopt);
    EXPECT_EQ(read_git_dir_file(git_dir, "big", 99), std::nullopt);
    EXPECT_EQ(read_git_dir_file(git_dir, "big", 100), std::string(100, 'x'));
    EXPECT_EQ(read_git_dir_file(git_dir, "/dev/zero"), std::nullopt);
    write_file(git_dir / "latin", "caf\xe9");
    EXPECT_EQ(git_path_text(git_dir, "latin"), "caf\xef\xbf\xbd");
}
