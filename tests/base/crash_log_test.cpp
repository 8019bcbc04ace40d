/*
 * Runs each crash in a forked child, because the crash ends the process it happens in, and judges
 * it from the parent by the wait status and the text left in crash.log. The child works on a copy
 * of the parent's memory, so results come back only through its exit status and files in the
 * test's temporary folder.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "base/crash_log.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
namespace fs = std::filesystem;

namespace {

// Runs `body` in a forked child with the crash log installed in `folder`; returns the wait status.
int in_child(const fs::path& folder, const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        // Keep the child's default handling quiet and core-less.
        install_crash_log_hook(folder, "0.1.1");
        body();
        // Reached only when the body returns. It skips the destructors and exit handlers inherited
        // from the parent, and status 0 then fails the caller's check for a signal or for 101.
        _exit(0);
    }
    int status = 0;
    // Blocks until the child has ended, so the log is complete when the caller reads it.
    waitpid(pid, &status, 0);
    return status;
}

// A regex, hence the escaped dots and parentheses. The version must match the one in_child
// installs, and each test appends the thread name it expects.
const std::string kHead = R"(Tessellary 0\.1\.1 crashed at \d+ \(Unix time\) on thread )";

}  // namespace

TEST(CrashLog, AnExceptionEscapingANamedThreadIsRecordedWithItsText) {
    TempDir tmp;
    // Neither folder exists yet, so a record can appear only if both levels are created.
    fs::path logs = tmp / "missing" / "logs";
    int status = in_child(logs, [] {
        std::thread([] {
            set_thread_name("history-writer");
            throw std::runtime_error("the cursor went away");
        }).join();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    std::string log = read_file(logs / "crash.log");
    EXPECT_TRUE(std::regex_match(log, std::regex(kHead + "history-writer: panicked at an uncaught exception of type "
                                                 "std::runtime_error:\nthe cursor went away\n")))
        << log;
}

TEST(CrashLog, AFatalSignalIsRecordedOnceAndTheDefaultHandlingStillRuns) {
    TempDir tmp;
    write_file(tmp / "crash.log", "an earlier record\n");
    int status = in_child(tmp.path(), [] { std::thread([] { raise(SIGSEGV); }).join(); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::string log = read_file(tmp / "crash.log");
    // regex_match must cover the whole file, so a lost earlier line or a second record for the
    // same signal fails here.
    EXPECT_TRUE(std::regex_match(log, std::regex("an earlier record\n" + kHead +
                                                 "unnamed: panicked at fatal signal SIGSEGV \\(11\\)\n")))
        << log;
}

TEST(CrashLog, AFatalStopOnTheMainThreadRecordsItsLocationAndExits101) {
    TempDir tmp;
    int status = in_child(tmp.path(), [] { fatal_stop("an in-memory database always opens"); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    std::string log = read_file(tmp / "crash.log");
    EXPECT_TRUE(std::regex_match(log, std::regex(kHead + "main: panicked at .*crash_log_test\\.cpp:\\d+:\\d+:\n"
                                                 "an in-memory database always opens\n")))
        << log;
}

// ps, top and pgrep find the program by its name; the crash record still calls its thread "main".
TEST(CrashLog, TheProgramNameIsTheProcesssNameForTheSystemWhileWorkersKeepTheirOwn) {
    TempDir tmp;
    int status = in_child(tmp.path(), [&] {
        set_program_name("tessellary");
        std::thread([&] {
            set_thread_name("git-stderr");
            write_file(tmp / "worker", read_file("/proc/thread-self/comm"));
        }).join();
        // Read after the worker was named and joined: /proc/self/comm gives the main thread's
        // name, which the worker's own naming must not have changed.
        write_file(tmp / "process", read_file("/proc/self/comm"));
        fatal_stop("stopped");
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(read_file(tmp / "process"), "tessellary\n");
    EXPECT_EQ(read_file(tmp / "worker"), "git-stderr\n");
    std::string log = read_file(tmp / "crash.log");
    EXPECT_TRUE(std::regex_search(log, std::regex("^" + kHead + "main: panicked at "))) << log;
}

TEST(CrashLog, AnUnwritableFolderLeavesNoRecordButTheProcessStillEnds) {
    TempDir tmp;
    // A regular file cannot hold a folder, so creating logs below it fails even for root, which
    // permission bits would not ensure.
    write_file(tmp / "file", "x");
    int status = in_child(tmp / "file" / "logs", [] { std::abort(); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(fs::exists(tmp / "file" / "logs"));
}

TEST(CrashLog, AnExceptionThatIsNotTextRecordsOnlyWhatEscaped) {
    TempDir tmp;
    int status = in_child(tmp.path(), [] {
        std::thread([] {
            set_thread_name("pool");
            // An int carries no message, so the record must end after the line with the type.
            throw 42;
        }).join();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string log = read_file(tmp / "crash.log");
    EXPECT_TRUE(std::regex_match(log, std::regex(kHead + "pool: panicked at an uncaught exception of type int\n"))) << log;
}
