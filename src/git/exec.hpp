// Runs the user's `git`: the one place where a git child is described, started and waited for.
// Build a GitCommand by value (arguments, environment, folder, input, secret, limits), then call
// run_git_checked (almost every caller) or run_git (the caller judges the exit status itself).
// Every child gets the controlled environment and fixed leading options of build_git_command,
// runs in its own process group, and is killed with that group at its deadline or output cap.
// Both calls block their thread: run them on a blocking worker, never on the main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tsl {

inline constexpr std::size_t kDefaultStdoutLimit = 64ull * 1024 * 1024;
inline constexpr std::size_t kStderrLimit = 65536;
inline constexpr std::size_t kSecretLimit = 8192;
inline constexpr std::chrono::seconds kDefaultGitTimeout{30};

// One git invocation.
struct GitCommand {
    std::vector<std::string> args;                          // after the fixed leading options; any bytes
    std::vector<int> accepted_codes{0};                     // exit codes a checked run accepts
    std::vector<std::pair<std::string, std::string>> env;   // applied in order, after everything else
    std::optional<std::filesystem::path> cwd;               // absent: the program's own folder, no filter switch-off
    std::optional<std::string> stdin_bytes;                 // absent: /dev/null
    // Input known only later: the child starts at once (its start-up overlaps the wait), then this
    // is called on the running thread and its text is git's standard input; nullopt sends none.
    std::function<std::optional<std::string>()> stdin_later;
    std::optional<std::string> secret;                      // at most kSecretLimit bytes, read by git on fd 9
    std::chrono::nanoseconds timeout = kDefaultGitTimeout;  // counted from just after the start
    std::size_t stdout_limit = kDefaultStdoutLimit;         // bytes kept; more counts as truncation
    bool allow_truncated = false;                           // a checked run accepts truncated output
    bool neutralise_filters = false;                        // switch off the repository's own filter drivers
    bool own_filters_absent = false;                        // known: the repository defines none (no query)
    // The answer is taken once git has begun to exit, not when the kernel has freed it (which
    // can take milliseconds): for plain reads whose output only git itself writes, from its main
    // thread. Off, the run waits for the exit as usual.
    bool answer_while_exiting = false;

    // A command for that working folder with the defaults above.
    static GitCommand in(std::filesystem::path folder);
    // A command that runs in the program's own folder (the version check).
    static GitCommand without_folder();

    GitCommand&& arg(std::string a) &&;
    GitCommand&& args_from(std::initializer_list<std::string_view> list) &&;
    GitCommand&& args_from(const std::vector<std::string>& list) &&;
    GitCommand&& with_env(std::string name, std::string value) &&;
    GitCommand&& ok_codes(std::vector<int> codes) &&;
    GitCommand& arg(std::string a) &;
    GitCommand& with_env(std::string name, std::string value) &;
};

// The result of a run that reached its end.
struct GitOutput {
    std::string stdout_bytes;  // at most stdout_limit: the first bytes git wrote
    std::string stderr_bytes;  // at most kStderrLimit: the first bytes git wrote
    int status = -1;           // exit code 0..255; -1 when ended by a signal (every killed child)
    bool truncated = false;    // git wrote more than stdout_limit
};

// A git child, described but not started: program, full argv, environment and folder.
struct GitChildSpec {
    std::string program;
    std::vector<std::string> argv;  // argv[0] is the program, then the leading options
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;  // nullopt: removed
    std::optional<std::filesystem::path> cwd;

    // Sets (or replaces) one variable; later changes win, as in a set.
    void set_env(std::string name, std::optional<std::string> value);
    // The whole environment block for exec: the program's own environment with the changes.
    std::vector<std::string> environment() const;
};

// The path of git found once per process: PATH entries (absolute ones only), then the usual
// install folders. Later calls return the first answer.
const std::optional<std::filesystem::path>& find_git_executable();

// Tests only: makes find_git_executable answer `path` (none: no git) while the object lives.
class ScopedGitExecutable {
public:
    explicit ScopedGitExecutable(std::optional<std::filesystem::path> path);
    ~ScopedGitExecutable();
    ScopedGitExecutable(const ScopedGitExecutable&) = delete;
    ScopedGitExecutable& operator=(const ScopedGitExecutable&) = delete;

private:
    std::optional<std::filesystem::path> path_;
    const std::optional<std::filesystem::path>* previous_;
};

// The lookup itself, for tests: the candidates from `path_variable` and the fixed folders.
std::optional<std::filesystem::path> look_up_git_executable(const char* path_variable);

// Program, controlled environment, leading options and working folder of every git child.
Result<GitChildSpec> build_git_command(const std::optional<std::filesystem::path>& folder);

// Runs the command to its end. Does not judge the exit status.
Result<GitOutput> run_git(GitCommand command);

// Runs the command and accepts only its accepted exit codes and untruncated output (unless
// allowed); every other outcome becomes a classified AppError.
Result<GitOutput> run_git_checked(GitCommand command);

// The AppError for a failed run, read from its standard error and status.
AppError classify_git_failure(const GitOutput& output);

// Output as text: lossy UTF-8 with trailing CR and LF removed.
std::string output_text(std::string_view bytes);
// Output as text: lossy UTF-8 trimmed of White_Space at both ends.
std::string output_text_trimmed(std::string_view bytes);

// A started child process that the owner must finish: killed with its group when dropped.
// Used by the long-running history listing, which streams git's output itself.
class GitProcess {
public:
    GitProcess() = default;
    GitProcess(GitProcess&& other) noexcept;
    GitProcess& operator=(GitProcess&& other) noexcept;
    GitProcess(const GitProcess&) = delete;
    GitProcess& operator=(const GitProcess&) = delete;
    ~GitProcess();

    // Starts the child with pipes for standard input, output and error (all close-on-exec in
    // this process). Errors as run_git reports start failures.
    static Result<GitProcess> start(const GitChildSpec& spec);

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return stdin_fd_; }
    int stdout_fd() const { return stdout_fd_; }
    int stderr_fd() const { return stderr_fd_; }
    void close_stdin();

    // Kills the process group (SIGKILL) and reaps the child; returns the exit status (-1 when
    // killed or unknown). Safe to call more than once.
    int kill_and_reap();
    // Waits for the child to end by itself; returns its exit status.
    int wait();

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    void close_fds();
};

}  // namespace tsl
