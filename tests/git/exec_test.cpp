#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/exec.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using ::testing::HasSubstr;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// True while a process with that pid exists and is not a zombie.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    if (content.empty()) return false;
    const auto close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

}  // namespace

TEST(GitRunner, EveryChildGetsTheControlledEnvironmentAndLeadingOptions) {
    FakeGit fake(R"(for a in "$@"; do printf 'arg=%s\n' "$a"; done; env)");
    ScopedGitExecutable use(fake.executable());
    setenv("GIT_DIR", "/somewhere/else", 1);
    setenv("LANGUAGE", "de", 1);
    setenv("GIT_PAGER", "less", 1);
    TempDir dir;

    auto out = run_git(GitCommand::in(dir.path()).args_from({"status", "--porcelain=v2"}).with_env("LC_ALL", "en_US.UTF-8"));
    unsetenv("GIT_DIR");
    unsetenv("LANGUAGE");
    ASSERT_TRUE(out) << format_app_error(out.error());
    const auto lines = lines_of(out->stdout_bytes);
    const std::vector<std::string> expected_args{
        "arg=--no-pager", "arg=-c", "arg=core.quotepath=false", "arg=-c", "arg=core.fsmonitor=false", "arg=-c",
        "arg=log.showSignature=false", "arg=-c", "arg=color.ui=false", "arg=status", "arg=--porcelain=v2"};
    ASSERT_GE(lines.size(), expected_args.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected_args.size()), expected_args);
    for (const char* wanted : {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0", "GIT_NO_LAZY_FETCH=1",
                               "GIT_LITERAL_PATHSPECS=1", "GIT_PAGER=cat", "GIT_EDITOR=:", "GIT_SEQUENCE_EDITOR=:",
                               "LC_ALL=en_US.UTF-8"}) {
        EXPECT_THAT(lines, ::testing::Contains(std::string(wanted)));
    }
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with("GIT_DIR=")) << line;
        EXPECT_FALSE(line.starts_with("LANGUAGE=")) << line;
        EXPECT_NE(line, "LC_ALL=C");
    }
    EXPECT_EQ(out->status, 0);
}

TEST(GitRunner, TimeoutKillsTheWholeProcessGroup) {
    TempDir dir;
    const auto pid_file = dir / "grandchild.pid";
    FakeGit fake("sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60");
    ScopedGitExecutable use(fake.executable());
    auto command = GitCommand::in(dir.path()).arg("log");
    command.timeout = std::chrono::milliseconds(300);

    const auto start = std::chrono::steady_clock::now();
    auto out = run_git(std::move(command));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(out.error().message, "Git took too long to respond and was stopped.");
    EXPECT_EQ(out.error().recovery, std::vector<std::string>{"Try again. Very large repositories can be slow the first time."});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // bounded, not hung

    const pid_t grandchild = std::stoi(read_file(pid_file));
    for (int i = 0; i < 100 && process_alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(process_alive(grandchild));
}

TEST(GitRunner, AHelperKeepingThePipeOpenDoesNotHangAFinishedRun) {
    FakeGit fake("sleep 60 & echo done");
    ScopedGitExecutable use(fake.executable());
    TempDir dir;
    auto command = GitCommand::in(dir.path()).arg("x");
    command.timeout = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    auto out = run_git(std::move(command));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_bytes, "done\n");
    EXPECT_EQ(out->status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(GitRunner, OutputCapsAtAndJustPastTheLimit) {
    FakeGit fake(R"(head -c "$1" /dev/zero | tr '\0' x; [ -n "$2" ] && sleep 60; exit 0)");
    ScopedGitExecutable use(fake.executable());
    TempDir dir;
    const std::size_t limit = 200000;
    // Arguments reach the fake after the nine leading options.
    auto run = [&](std::size_t bytes, bool linger) {
        auto c = GitCommand::in(dir.path());
        c.args = {std::to_string(bytes)};
        if (linger) c.args.push_back("linger");
        c.stdout_limit = limit;
        return run_git(std::move(c));
    };
    FakeGit shifting(R"(shift 9; head -c "$1" /dev/zero | tr '\0' x; [ -n "$2" ] && sleep 60; exit 0)");
    ScopedGitExecutable use_shifting(shifting.executable());

    auto exact = run(limit, false);
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->truncated);
    EXPECT_EQ(exact->stdout_bytes.size(), limit);
    EXPECT_EQ(exact->status, 0);

    auto over = run(limit + 1, true);  // still running when the cap passes: killed
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->truncated);
    EXPECT_EQ(over->stdout_bytes, std::string(limit, 'x'));
    EXPECT_EQ(over->status, -1);

    auto checked = GitCommand::in(dir.path());
    checked.args = {std::to_string(limit + 1)};
    checked.stdout_limit = limit;
    auto refused = run_git_checked(checked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Git produced more output than the app can handle.");
    checked.allow_truncated = true;
    auto allowed = run_git_checked(checked);
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(allowed->truncated);
}

TEST(GitRunner, StandardErrorKeepsItsFirst64KiBAndNeverBlocksGit) {
    FakeGit fake("head -c 100000 /dev/zero | tr '\\0' e >&2; echo out");
    ScopedGitExecutable use(fake.executable());
    TempDir dir;
    auto out = run_git(GitCommand::in(dir.path()).arg("x"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stderr_bytes, std::string(65536, 'e'));
    EXPECT_EQ(out->stdout_bytes, "out\n");
    EXPECT_EQ(out->status, 0);
}

TEST(GitRunner, StandardInputAndTheSecretReachGit) {
    FakeGit fake(R"(shift 9; if [ "$1" = secret ]; then cat <&9; elif [ "$1" = ignore ]; then exit 3; else cat; fi)");
    ScopedGitExecutable use(fake.executable());
    TempDir dir;

    std::string secret(8192, 's');
    secret[0] = 'S';
    auto with_secret = GitCommand::in(dir.path()).arg("secret");
    with_secret.secret = secret;
    auto got = run_git(std::move(with_secret));
    ASSERT_TRUE(got) << format_app_error(got.error());
    EXPECT_EQ(got->stdout_bytes, secret);

    std::string big(3 * 1024 * 1024, 'i');
    auto echo = GitCommand::in(dir.path()).arg("echo");
    echo.stdin_bytes = big;
    auto echoed = run_git(std::move(echo));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->stdout_bytes.size(), big.size());

    auto unread = GitCommand::in(dir.path()).arg("ignore");
    unread.stdin_bytes = big;
    auto ignored = run_git(std::move(unread));
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->status, 3);

    auto too_big = GitCommand::in(dir.path()).arg("secret");
    too_big.secret = std::string(8193, 'x');
    EXPECT_FALSE(run_git(std::move(too_big)));
}

// Children of this process, from every thread's list.
std::size_t child_count() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid) ++count;
    }
    return count;
}

TEST(GitRunner, AnAnswerTakenWhileGitExitsIsTheWholeAnswer) {
    FakeGit fake(R"(shift 9; case "$1" in
        fail) printf out; printf err >&2; exit 3 ;;
        large) head -c 300000 /dev/zero | tr '\0' y; printf end ;;
        killed) printf partial; kill -9 $$ ;;
        helper) sleep 60 & printf done ;;
        echo) cat ;;
    esac)");
    ScopedGitExecutable use(fake.executable());
    TempDir dir;
    for (const std::string which : {"fail", "large", "killed", "helper", "echo"}) {
        auto run = [&](bool while_exiting) {
            auto command = GitCommand::in(dir.path()).arg(which);
            command.answer_while_exiting = while_exiting;
            if (which == "echo") command.stdin_bytes = std::string(200000, 'i');
            return run_git(std::move(command));
        };
        const auto usual = run(false);
        ASSERT_TRUE(usual) << which;
        for (int round = 0; round < 10; ++round) {
            const auto early = run(true);
            ASSERT_TRUE(early) << which;
            EXPECT_EQ(early->status, usual->status) << which;
            EXPECT_EQ(early->stdout_bytes, usual->stdout_bytes) << which;
            EXPECT_EQ(early->stderr_bytes, usual->stderr_bytes) << which;
            EXPECT_FALSE(early->truncated) << which;
        }
    }
    // The children whose answers were taken early are reaped all the same.
    for (int i = 0; i < 250 && child_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(child_count(), 0u);
}

TEST(GitRunner, ARealSecretIsReadableByRealGitOnDescriptorNine) {
    TempDir dir;
    TestRepo repo(dir / "r");
    // git runs the helper through the shell, whose fd 9 is the secret pipe.
    auto c = GitCommand::in(repo.dir()).args_from({"-c", "alias.readnine=!cat <&9", "readnine"});
    c.secret = "token-value";
    auto out = run_git_checked(std::move(c));
    ASSERT_TRUE(out) << format_app_error(out.error());
    EXPECT_EQ(out->stdout_bytes, "token-value");
}

TEST(GitRunner, GitInheritsNoDescriptorBeyondItsStandardOnesAndTheSecret) {
    // Descriptors a library opened without close-on-exec, low and high.
    const int low = open("/dev/null", O_RDONLY);
    const int high = dup2(low, 50);
    ASSERT_GE(low, 3);
    FakeGit fake(R"(for fd in 3 4 5 6 7 8 9 50; do [ -e /proc/$$/fd/$fd ] && echo "open $fd"; done; exit 0)");
    ScopedGitExecutable use(fake.executable());
    TempDir dir;
    auto out = run_git(GitCommand::in(dir.path()).arg("x"));
    auto with_secret = GitCommand::in(dir.path()).arg("x");
    with_secret.secret = "s";
    auto secret_out = run_git(std::move(with_secret));
    close(low);
    close(high);
    ASSERT_TRUE(out);
    ASSERT_TRUE(secret_out);
    // The shell itself may hold the script open on a descriptor of its own choosing (10 or above).
    EXPECT_EQ(out->stdout_bytes, "");
    EXPECT_EQ(secret_out->stdout_bytes, "open 9\n");
}

TEST(GitRunner, AMissingWorkingFolderIsReported) {
    TempDir dir;
    TestRepo repo(dir / "gone");
    std::filesystem::remove_all(repo.dir());

    auto plain = run_git(GitCommand::in(repo.dir()).arg("status"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), make_error(ErrorKind::RepositoryNotFound, "The repository folder no longer exists."));

    auto neutral = GitCommand::in(repo.dir()).arg("status");
    neutral.neutralise_filters = true;
    auto filtered = run_git(std::move(neutral));
    ASSERT_FALSE(filtered);
    EXPECT_EQ(filtered.error().kind, ErrorKind::GitFailed);
    EXPECT_THAT(filtered.error().message, ::testing::StartsWith("Could not run Git: "));
}

TEST(GitRunner, NoGitExecutableIsGitNotFound) {
    ScopedGitExecutable none(std::nullopt);
    auto out = run_git_checked(GitCommand::without_folder().arg("version"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), make_error(ErrorKind::GitNotFound, "Git is not installed or could not be found.",
                                      {"Install Git (for example with your distribution's package manager), then restart the app."}));
}

TEST(FilterSwitchOff, OnlyTheRepositorysOwnDriversAreSwitchedOffAfterTheCommandsOwnEntries) {
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.git({"config", "filter.evil.clean", "touch cleaned"});
    repo.git({"config", "filter.evil.smudge", "touch smudged"});
    repo.git({"config", "filter.x.y.required", "true"});
    write_file(dir / "global.gitconfig", "[filter \"global\"]\n\tclean = cat\n");
    setenv("GIT_CONFIG_GLOBAL", (dir / "global.gitconfig").c_str(), 1);

    auto c = GitCommand::in(repo.dir()).args_from({"config", "--show-scope", "--get-regexp", "^(filter|user)\\."});
    c.neutralise_filters = true;
    c.env = {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "user.name"}, {"GIT_CONFIG_VALUE_0", "Chosen"}};
    auto out = run_git_checked(std::move(c));
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ASSERT_TRUE(out) << format_app_error(out.error());

    std::vector<std::string> command_scope;
    for (const auto& line : lines_of(out->stdout_bytes)) {
        if (line.starts_with("command\t")) command_scope.push_back(line.substr(8));
    }
    EXPECT_EQ(command_scope, (std::vector<std::string>{
                                 "user.name Chosen", "filter.evil.clean ", "filter.evil.smudge ", "filter.evil.process ",
                                 "filter.evil.required false", "filter.x.y.clean ", "filter.x.y.smudge ",
                                 "filter.x.y.process ", "filter.x.y.required false"}));
    EXPECT_THAT(out->stdout_bytes, HasSubstr("global\tfilter.global.clean cat"));
}

TEST(FilterSwitchOff, ARepositoryWithoutFiltersAddsNothing) {
    TempDir dir;
    TestRepo repo(dir / "r");
    auto c = GitCommand::in(repo.dir()).args_from({"config", "--show-scope", "--list"});
    c.neutralise_filters = true;
    auto out = run_git_checked(std::move(c));
    ASSERT_TRUE(out);
    EXPECT_THAT(out->stdout_bytes, ::testing::Not(HasSubstr("command\tfilter.")));
}

TEST(CheckedRun, AcceptedCodesAndClassification) {
    FakeGit fake(R"(shift 9; printf '%b' "$2" >&2; exit "$1")");
    ScopedGitExecutable use(fake.executable());
    TempDir dir;
    auto run = [&](int code, std::string err, std::vector<int> ok = {0}) {
        auto c = GitCommand::in(dir.path()).ok_codes(std::move(ok));
        c.args = {std::to_string(code), std::move(err)};
        return run_git_checked(std::move(c));
    };
    auto warned = run(0, "warning: something");
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->stderr_bytes, "warning: something");
    EXPECT_TRUE(run(1, "", {0, 1}));

    struct Case {
        std::string err;
        int code;
        ErrorKind kind;
        std::string message;
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases = {
        {"fatal: detected DUBIOUS Ownership in repository at '/x'", 128, ErrorKind::UnsafeRepository,
         "Git refused to open this repository because it is owned by a different user.",
         "fatal: detected DUBIOUS Ownership in repository at '/x'"},
        {"fatal: not a git repository (dubious ownership)", 128, ErrorKind::UnsafeRepository,
         "Git refused to open this repository because it is owned by a different user.", std::nullopt},
        {"fatal: not a git repository (or any of the parent directories): .git", 128, ErrorKind::NotARepository,
         "This folder is not inside a Git repository.", std::nullopt},
        {"*** Please tell me who you are.", 128, ErrorKind::OperationFailed,
         "Git does not know your name and email address yet.", std::nullopt},
        {"fatal: Unable to create '/r/.git/index.lock': File exists.", 128, ErrorKind::GitFailed,
         "The repository is locked by another Git process.", std::nullopt},
        {"error: cannot lock ref: unable to open index.lock", 1, ErrorKind::GitFailed, "Git reported an error.",
         "error: cannot lock ref: unable to open index.lock"},
        {"fatal: could not read from https://user:tok@example.com/r.git", 128, ErrorKind::GitFailed,
         "Git reported an error.", "fatal: could not read from https://[redacted]@example.com/r.git"},
        {"", 128, ErrorKind::GitFailed, "Git reported an error.", "git exited with status 128"},
        {"\n\n  \n", 2, ErrorKind::GitFailed, "Git reported an error.", "git exited with status 2"},
    };
    for (const auto& c : cases) {
        auto out = run(c.code, c.err);
        ASSERT_FALSE(out) << c.err;
        EXPECT_EQ(out.error().kind, c.kind) << c.err;
        EXPECT_EQ(out.error().message, c.message) << c.err;
        if (c.detail) {
            EXPECT_EQ(out.error().detail, c.detail) << c.err;
        }
    }
    EXPECT_EQ(classify_git_failure(GitOutput{"", "", -1, false}).detail, "git exited with status -1");
    EXPECT_EQ(run(128, "fatal: not a git repository").error().recovery.size(), 0u);
    EXPECT_EQ(run(128, "dubious ownership").error().recovery.size(), 1u);
}

TEST(GitOutputText, TrimsOnlyWhatItShould) {
    EXPECT_EQ(output_text("name\r\n\r\n"), "name");
    EXPECT_EQ(output_text("name \n"), "name ");
    EXPECT_EQ(output_text_trimmed("name \n"), "name");
    EXPECT_EQ(output_text("a\xFF\n"), "a\xEF\xBF\xBD");
}

TEST(GitLookup, TakesOnlyAbsolutePathEntriesInOrder) {
    TempDir dir;
    FakeGit first("exit 0");
    FakeGit second("exit 0");
    std::filesystem::create_directories(dir / "dir-named-git" / "git");
    // A `git` in the current folder (an empty or relative entry) must never be taken.
    const std::string cwd_before = std::filesystem::current_path();
    write_file(dir / "git", "#!/bin/sh\n");
    chmod((dir / "git").c_str(), 0755);
    std::filesystem::current_path(dir.path());
    const std::string path = ":.:relative:" + (dir / "dir-named-git").string() + ":" + first.dir().string() + ":" +
                             second.dir().string();
    EXPECT_EQ(look_up_git_executable(path.c_str()), first.executable());
    std::filesystem::current_path(cwd_before);
    EXPECT_EQ(look_up_git_executable("::relative"), std::filesystem::path("/usr/bin/git"));
}
