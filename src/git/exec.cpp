#include "git/exec.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/concurrent.hpp"
#include "base/text.hpp"

extern char** environ;

namespace tsl {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// GitCommand builder

GitCommand GitCommand::in(fs::path folder) {
    GitCommand c;
    c.cwd = std::move(folder);
    return c;
}

GitCommand GitCommand::without_folder() { return GitCommand{}; }

GitCommand&& GitCommand::arg(std::string a) && {
    args.push_back(std::move(a));
    return std::move(*this);
}

GitCommand& GitCommand::arg(std::string a) & {
    args.push_back(std::move(a));
    return *this;
}

GitCommand&& GitCommand::args_from(std::initializer_list<std::string_view> list) && {
    for (auto a : list) args.emplace_back(a);
    return std::move(*this);
}

GitCommand&& GitCommand::args_from(const std::vector<std::string>& list) && {
    args.insert(args.end(), list.begin(), list.end());
    return std::move(*this);
}

GitCommand&& GitCommand::with_env(std::string name, std::string value) && {
    env.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

GitCommand& GitCommand::with_env(std::string name, std::string value) & {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
}

GitCommand&& GitCommand::ok_codes(std::vector<int> codes) && {
    accepted_codes = std::move(codes);
    return std::move(*this);
}

// ---------------------------------------------------------------------------------------------
// Child description

void GitChildSpec::set_env(std::string name, std::optional<std::string> value) {
    std::erase_if(env_changes, [&](const auto& change) { return change.first == name; });
    env_changes.emplace_back(std::move(name), std::move(value));
}

std::vector<std::string> GitChildSpec::environment() const {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        const bool changed = std::any_of(env_changes.begin(), env_changes.end(),
                                         [&](const auto& change) { return change.first == name; });
        if (!changed) out.emplace_back(entry);
    }
    for (const auto& [name, value] : env_changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

std::optional<fs::path> look_up_git_executable(const char* path_variable) {
    std::vector<fs::path> candidates;
    if (path_variable) {
        std::string_view rest(path_variable);
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // An empty or relative entry names a folder relative to wherever the program happens
            // to run, possibly inside a repository: never take git from there.
            if (!entry.empty() && entry.front() == '/') candidates.push_back(fs::path(entry) / "git");
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
        candidates.push_back(fs::path(folder) / "git");
    }
    for (const auto& candidate : candidates) {
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return std::nullopt;
}

namespace {
std::atomic<const std::optional<fs::path>*> g_executable_override{nullptr};
}

const std::optional<fs::path>& find_git_executable() {
    if (const auto* forced = g_executable_override.load()) return *forced;
    static const std::optional<fs::path> found = look_up_git_executable(std::getenv("PATH"));
    return found;
}

ScopedGitExecutable::ScopedGitExecutable(std::optional<fs::path> path) : path_(std::move(path)) {
    previous_ = g_executable_override.exchange(&path_);
}

ScopedGitExecutable::~ScopedGitExecutable() { g_executable_override.store(previous_); }

Result<GitChildSpec> build_git_command(const std::optional<fs::path>& folder) {
    const auto& executable = find_git_executable();
    if (!executable) {
        return fail(ErrorKind::GitNotFound, "Git is not installed or could not be found.",
                    {"Install Git (for example with your distribution's package manager), then restart the app."});
    }
    GitChildSpec spec;
    spec.program = executable->string();
    spec.argv = {spec.program,        "--no-pager", "-c", "core.quotepath=false", "-c", "core.fsmonitor=false",
                 "-c", "log.showSignature=false", "-c", "color.ui=false"};
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE",
                             "GIT_CEILING_DIRECTORIES", "GIT_EXTERNAL_DIFF", "GIT_PREFIX"}) {
        spec.set_env(name, std::nullopt);
    }
    const std::pair<const char*, const char*> fixed[] = {
        {"GIT_OPTIONAL_LOCKS", "0"},   {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_NO_LAZY_FETCH", "1"},
        {"GIT_LITERAL_PATHSPECS", "1"}, {"GIT_PAGER", "cat"},        {"GIT_EDITOR", ":"},
        {"GIT_SEQUENCE_EDITOR", ":"},  {"LC_ALL", "C"},
    };
    for (const auto& [name, value] : fixed) spec.set_env(name, std::string(value));
    spec.set_env("LANGUAGE", std::nullopt);
    spec.cwd = folder;
    return spec;
}

// ---------------------------------------------------------------------------------------------
// Starting a child

namespace {

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() { return std::exchange(fd, -1); }
};

struct Pipe {
    Fd read, write;
};

std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A pipe holding the whole secret, write end closed, read end ready to become fd 9 of the child.
// The write never blocks: the pipe is grown to hold the secret first, and refused when it cannot.
Result<Fd> prepare_secret_pipe(const std::string& secret) {
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(io_error("Could not start Git.", pipe.error()));
    const int capacity = fcntl(pipe->write.fd, F_GETPIPE_SZ);
    if (capacity < static_cast<int>(secret.size()) &&
        fcntl(pipe->write.fd, F_SETPIPE_SZ, static_cast<int>(std::max<std::size_t>(secret.size(), 4096))) < 0) {
        return std::unexpected(io_error("Could not start Git.", errno));
    }
    set_nonblocking(pipe->write.fd);
    std::size_t written = 0;
    while (written < secret.size()) {
        const ssize_t n = ::write(pipe->write.fd, secret.data() + written, secret.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error("Could not start Git.", errno));
        if (n == 0) return std::unexpected(io_error_text("Could not start Git.", "failed to write whole buffer"));
        written += static_cast<std::size_t>(n);
    }
    pipe->write.reset();
    // posix_spawn's dup2 onto 9 must not be a no-op on an fd that is already 9 (it would keep
    // close-on-exec): move it out of the way first.
    if (pipe->read.fd == 9) {
        const int moved = fcntl(9, F_DUPFD_CLOEXEC, 10);
        if (moved < 0) return std::unexpected(io_error("Could not start Git.", errno));
        pipe->read = Fd(moved);
    }
    return std::move(pipe->read);
}

struct StartedChild {
    pid_t pid = -1;
    Fd in, out, err;  // our ends; `in` only when standard input was asked for
};

// Starts the child in its own process group with SIGPIPE at its default and no blocked signals.
// On failure returns the errno of the start.
std::expected<StartedChild, int> spawn_child(const GitChildSpec& spec, bool with_stdin, int secret_fd) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    std::optional<Pipe> in;
    if (with_stdin) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        in = std::move(*p);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in) {
        posix_spawn_file_actions_adddup2(&actions, in->read.fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out->write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err->write.fd, 2);
    if (secret_fd >= 0) posix_spawn_file_actions_adddup2(&actions, secret_fd, 9);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
    // Our own descriptors are close-on-exec; libraries' (sockets, caches) may not be. Git gets
    // only 0, 1, 2 and the secret on 9, so no child can hold a listening socket or a database.
    for (int fd = 3; fd < 9; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (secret_fd < 0) {
        const int flags = fcntl(9, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) posix_spawn_file_actions_addclose(&actions, 9);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 10);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> env = spec.environment();
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spec.argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(rc);

    StartedChild child;
    child.pid = pid;
    child.out = std::move(out->read);
    child.err = std::move(err->read);
    if (in) child.in = std::move(in->write);
    return child;
}

// The AppError for a start that failed with errno `err`.
AppError start_failure(const std::optional<fs::path>& cwd, int err) {
    if (cwd && err == ENOENT) {
        struct stat st {};
        if (stat(cwd->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return make_error(ErrorKind::RepositoryNotFound, "The repository folder no longer exists.");
        }
    }
    return io_error("Could not start Git.", err);
}

int decode_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// Blocking reap; -1 when the status cannot be read.
int reap(pid_t pid) {
    int st = 0;
    while (true) {
        if (waitpid(pid, &st, 0) == pid) return decode_status(st);
        if (errno != EINTR) return -1;
    }
}

void kill_group(pid_t pid) {
    // The child leads its own group; killing the group also ends helpers git started.
    if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

enum class Outcome { Finished, TimedOut, WaitFailed };

struct RunLimits {
    std::chrono::nanoseconds timeout;
    std::size_t stdout_limit;
    bool answer_while_exiting = false;  // see GitCommand
};

struct RunResult {
    Outcome outcome = Outcome::Finished;
    GitOutput output;
    int wait_errno = 0;
};

// What /proc/<pid>/stat tells of a child: its flags, address-space size and exit code.
struct ChildStat {
    unsigned long flags = 0, vsize = 0;
    long exit_code = 0;
};
constexpr unsigned long kExitingFlag = 0x4;  // PF_EXITING

std::optional<ChildStat> read_child_stat(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    // Fields after the command name's closing parenthesis, the first being field 3 (the state).
    const char* at = std::strrchr(text, ')');
    if (!at) return std::nullopt;
    constexpr int kFlagsField = 9, kVsizeField = 23, kExitCodeField = 52;
    ChildStat stat;
    int field = 2;
    for (const char* p = at + 1; *p && field < kExitCodeField;) {
        while (*p == ' ') ++p;
        if (!*p) break;
        ++field;
        if (field == kFlagsField) stat.flags = std::strtoul(p, nullptr, 10);
        if (field == kVsizeField) stat.vsize = std::strtoul(p, nullptr, 10);
        if (field == kExitCodeField) stat.exit_code = std::strtol(p, nullptr, 10);
        while (*p && *p != ' ' && *p != '\n') ++p;
    }
    if (field != kExitCodeField) return std::nullopt;
    return stat;
}

// True when /proc shows this process the running child's exit code once it exits: the kernel
// shows it (and the environment) only to a reader allowed to inspect the child, and prints 0
// otherwise. Checked while the child still runs, as an exiting child's environment opens for
// anyone.
bool exit_status_readable(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    const auto stat = read_child_stat(pid);
    return stat && !(stat->flags & kExitingFlag);
}

// The exit status of a child that has begun to exit and already let go of its memory; nullopt
// while it runs (or when /proc cannot tell). Such a child writes nothing more and its status is
// final (the kernel records it before releasing the memory), but freeing a large address space
// can take milliseconds more before it is reaped and its pipes close.
std::optional<int> exit_status_while_exiting(pid_t pid) {
    const auto stat = read_child_stat(pid);
    if (!stat || !(stat->flags & kExitingFlag) || stat->vsize != 0) return std::nullopt;
    return decode_status(static_cast<int>(stat->exit_code));
}

// How long after some output an answer-while-exiting child is watched, and how often.
constexpr auto kExitWatchTime = std::chrono::milliseconds(3);
constexpr auto kExitWatchInterval = std::chrono::microseconds(150);

// After the child ended, how long its pipes may stay open (held by a process outside its group)
// before the run stops reading them.
constexpr auto kDrainGrace = std::chrono::seconds(1);

// Feeds standard input, drains both outputs with their caps, and waits for the child, all on the
// calling thread with poll(). The child is always reaped before this returns, or (answers taken
// while it exits) handed to a thread that reaps it.
RunResult drive_child(StartedChild child, const std::optional<std::string>& input, const RunLimits& limits) {
    RunResult result;
    GitOutput& output = result.output;
    const auto start = Clock::now();
    const auto deadline = start + limits.timeout;

    Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)));
    set_nonblocking(child.out.fd);
    set_nonblocking(child.err.fd);
    std::size_t input_written = 0;
    if (child.in.fd >= 0) {
        set_nonblocking(child.in.fd);
        if (!input || input->empty()) child.in.reset();
    }

    bool exited = false;
    std::optional<Clock::time_point> drain_until;
    const bool answer_while_exiting = limits.answer_while_exiting && exit_status_readable(child.pid);
    // Output often comes just before the child exits: for a while after some came, the child is
    // looked at every kExitWatchInterval to see whether it is exiting.
    std::optional<Clock::time_point> watch_until;
    auto interval = std::chrono::microseconds(500);
    char buffer[65536];

    // One read from each pipe; true when anything was read. A pipe at its end (or past the cap)
    // is closed.
    auto read_out = [&] {
        const ssize_t r = ::read(child.out.fd, buffer, sizeof buffer);
        if (r > 0) {
            const std::size_t room = limits.stdout_limit - output.stdout_bytes.size();
            const std::size_t got = static_cast<std::size_t>(r);
            output.stdout_bytes.append(buffer, std::min(room, got));
            if (got > room) {
                output.truncated = true;
                child.out.reset();
            }
            return true;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) child.out.reset();
        return false;
    };
    auto read_err = [&] {
        const ssize_t r = ::read(child.err.fd, buffer, sizeof buffer);
        if (r > 0) {
            const std::size_t room = kStderrLimit - std::min(kStderrLimit, output.stderr_bytes.size());
            output.stderr_bytes.append(buffer, std::min(room, static_cast<std::size_t>(r)));
            return true;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) child.err.reset();
        return false;
    };

    // Never signal a reaped child: its pid may already belong to another process.
    auto finish_killed = [&](Outcome outcome) {
        if (!exited) {
            kill_group(child.pid);
            output.status = reap(child.pid);
        }
        result.outcome = outcome;
    };

    while (true) {
        // Child state first: an ended child is recorded, its group cleared of leftovers, reaped.
        if (!exited) {
            siginfo_t info{};
            const int rc = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (rc != 0 && errno != EINTR) {
                result.wait_errno = errno;
                kill_group(child.pid);
                reap(child.pid);
                result.outcome = Outcome::WaitFailed;
                return result;
            }
            if (rc == 0 && info.si_pid == child.pid) {
                kill_group(child.pid);  // helpers left behind must not keep our pipes open
                output.status = reap(child.pid);
                exited = true;
                drain_until = Clock::now() + kDrainGrace;
                child.in.reset();
            }
        }
        if (output.truncated) {
            finish_killed(Outcome::Finished);
            return result;
        }
        const bool pipes_open = child.out.fd >= 0 || child.err.fd >= 0;
        if (exited && (!pipes_open || Clock::now() >= *drain_until)) {
            result.outcome = Outcome::Finished;
            return result;
        }
        const auto now = Clock::now();
        if (!exited && now - start > limits.timeout) {
            finish_killed(Outcome::TimedOut);
            return result;
        }
        // A child that is exiting wrote all it will write: what is in the pipes is its answer.
        if (!exited && watch_until && now < *watch_until && child.in.fd < 0) {
            if (auto status = exit_status_while_exiting(child.pid)) {
                while (!output.truncated && ((child.out.fd >= 0 && read_out()) || (child.err.fd >= 0 && read_err()))) {
                }
                kill_group(child.pid);
                const pid_t pid = child.pid;
                if (!start_on_reused_thread([pid] { reap(pid); })) reap(pid);
                output.status = *status;
                result.outcome = Outcome::Finished;
                return result;
            }
        }

        pollfd fds[4];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (child.out.fd >= 0) { out_i = n; fds[n++] = {child.out.fd, POLLIN, 0}; }
        if (child.err.fd >= 0) { err_i = n; fds[n++] = {child.err.fd, POLLIN, 0}; }
        if (child.in.fd >= 0) { in_i = n; fds[n++] = {child.in.fd, POLLOUT, 0}; }
        if (!exited && pidfd.fd >= 0) fds[n++] = {pidfd.fd, POLLIN, 0};

        // Wake for the deadline, the end of the drain grace, the next look at an exiting child,
        // or (without a pidfd) the next poll of the child, with the interval growing 0.5, 1, 2, 4,
        // 8, 10, 10... ms.
        auto wake = exited ? *drain_until : deadline + std::chrono::milliseconds(1);
        if (!exited && pidfd.fd < 0) {
            wake = std::min(wake, now + interval);
            interval = std::min<std::chrono::microseconds>(interval * 2, std::chrono::milliseconds(10));
        }
        if (!exited && watch_until && now < *watch_until) wake = std::min(wake, now + kExitWatchInterval);
        const auto left = std::clamp<Clock::duration>(wake - now, Clock::duration::zero(), std::chrono::seconds(60));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec span{static_cast<time_t>(seconds.count()),
                            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        const int ready = ppoll(fds, static_cast<nfds_t>(n), &span, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.wait_errno = errno;
            if (!exited) {
                kill_group(child.pid);
                reap(child.pid);
            }
            result.outcome = Outcome::WaitFailed;
            return result;
        }

        if (in_i >= 0 && fds[in_i].revents) {
            const ssize_t w = ::write(child.in.fd, input->data() + input_written, input->size() - input_written);
            if (w > 0) input_written += static_cast<std::size_t>(w);
            // A broken pipe (git exited without reading) is not the run's failure.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || input_written == input->size()) child.in.reset();
        }
        bool got_output = false;
        if (out_i >= 0 && fds[out_i].revents) got_output |= read_out();
        if (err_i >= 0 && fds[err_i].revents) got_output |= read_err();
        if (got_output && answer_while_exiting) watch_until = Clock::now() + kExitWatchTime;
    }
}

// Reads the request's own GIT_CONFIG_* pairs out of `env`, in their numbered order.
std::vector<std::pair<std::string, std::string>> take_config_entries(
    std::vector<std::pair<std::string, std::string>>& env) {
    std::optional<std::uint64_t> count;
    std::map<std::uint64_t, std::string> keys, values;
    std::vector<std::pair<std::string, std::string>> rest;
    for (auto& [name, value] : env) {
        if (name == "GIT_CONFIG_COUNT") {
            count = parse_decimal(value);
        } else if (name.starts_with("GIT_CONFIG_KEY_")) {
            if (auto i = parse_decimal(std::string_view(name).substr(15))) keys[*i] = value;
        } else if (name.starts_with("GIT_CONFIG_VALUE_")) {
            if (auto i = parse_decimal(std::string_view(name).substr(17))) values[*i] = value;
        } else {
            rest.emplace_back(std::move(name), std::move(value));
            continue;
        }
    }
    env = std::move(rest);
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::uint64_t i = 0; count && i < *count; ++i) entries.emplace_back(keys[i], values[i]);
    return entries;
}

// The entries that switch off the clean, smudge and process commands of the filter drivers the
// repository's own (local or worktree) configuration defines.
Result<std::vector<std::pair<std::string, std::string>>> filter_switch_off_entries(const GitChildSpec& base) {
    GitChildSpec spec = base;
    for (const char* a : {"config", "--show-scope", "--null", "--name-only", "--get-regexp", "^filter\\."}) {
        spec.argv.emplace_back(a);
    }
    auto child = spawn_child(spec, false, -1);
    if (!child) {
        return fail(ErrorKind::GitFailed, "Could not run Git: " + system_error_text(child.error()));
    }
    RunResult run = drive_child(std::move(*child), std::nullopt, {kDefaultGitTimeout, kDefaultStdoutLimit});
    if (run.outcome == Outcome::TimedOut) {
        return fail(ErrorKind::Timeout, "Git took too long to respond and was stopped.",
                    {"Try again. Very large repositories can be slow the first time."});
    }
    if (run.outcome == Outcome::WaitFailed) return std::unexpected(io_error("Could not wait for Git.", run.wait_errno));
    if (run.output.truncated) return fail(ErrorKind::GitFailed, "Git produced more output than the app can handle.");
    if (run.output.status == 1) return std::vector<std::pair<std::string, std::string>>{};
    if (run.output.status != 0) return std::unexpected(classify_git_failure(run.output));

    // Pairs of NUL-terminated fields: scope, key.
    std::vector<std::string> fields;
    std::string_view rest = run.output.stdout_bytes;
    while (!rest.empty()) {
        const auto nul = rest.find('\0');
        if (nul == std::string_view::npos) {
            // A key without its NUL is taken to the end; a scope without one ends the list.
            if (fields.size() % 2 == 1) fields.emplace_back(rest);
            break;
        }
        fields.emplace_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    std::vector<std::string> drivers;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        const std::string& scope = fields[i];
        const std::string& key = fields[i + 1];
        if ((scope != "local" && scope != "worktree") || key.size() < 7 || !key.starts_with("filter.")) continue;
        const auto last_dot = key.rfind('.');
        if (last_dot < 7) continue;  // no '.' after "filter."
        std::string driver = key.substr(7, last_dot - 7);
        if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& d : drivers) {
        entries.emplace_back("filter." + d + ".clean", "");
        entries.emplace_back("filter." + d + ".smudge", "");
        entries.emplace_back("filter." + d + ".process", "");
        entries.emplace_back("filter." + d + ".required", "false");
    }
    return entries;
}

void set_config_entries(GitChildSpec& spec, const std::vector<std::pair<std::string, std::string>>& entries) {
    spec.set_env("GIT_CONFIG_COUNT", std::to_string(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        spec.set_env(fmt::format("GIT_CONFIG_KEY_{}", i), entries[i].first);
        spec.set_env(fmt::format("GIT_CONFIG_VALUE_{}", i), entries[i].second);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Running

Result<GitOutput> run_git(GitCommand command) {
    ignore_sigpipe_once();
    if (command.secret && command.secret->size() > kSecretLimit) {
        return fail(ErrorKind::Internal, "A secret of more than 8192 bytes cannot be handed to Git.");
    }
    GitChildSpec spec = TRY(build_git_command(command.cwd));

    std::vector<std::pair<std::string, std::string>> env = std::move(command.env);
    if (command.cwd && command.neutralise_filters && !command.own_filters_absent) {
        auto switch_off = TRY(filter_switch_off_entries(spec));
        if (!switch_off.empty()) {
            // One numbered list: the command's own entries first, the switch-off last, so a
            // command's setting can never turn a filter back on and neither list is dropped.
            auto entries = take_config_entries(env);
            entries.insert(entries.end(), switch_off.begin(), switch_off.end());
            set_config_entries(spec, entries);
        }
    }
    for (auto& [name, value] : env) spec.set_env(std::move(name), std::move(value));
    spec.argv.insert(spec.argv.end(), command.args.begin(), command.args.end());

    Fd secret_fd;
    if (command.secret) secret_fd = TRY(prepare_secret_pipe(*command.secret));

    auto child = spawn_child(spec, command.stdin_bytes.has_value() || command.stdin_later, secret_fd.fd);
    secret_fd.reset();
    if (!child) return std::unexpected(start_failure(spec.cwd, child.error()));
    if (command.stdin_later) command.stdin_bytes = command.stdin_later().value_or(std::string());

    RunResult run = drive_child(std::move(*child), command.stdin_bytes,
                                {command.timeout, command.stdout_limit, command.answer_while_exiting});
    switch (run.outcome) {
        case Outcome::Finished:
            return std::move(run.output);
        case Outcome::TimedOut:
            return fail(ErrorKind::Timeout, "Git took too long to respond and was stopped.",
                        {"Try again. Very large repositories can be slow the first time."});
        case Outcome::WaitFailed:
            break;
    }
    return std::unexpected(io_error("Could not wait for Git.", run.wait_errno));
}

Result<GitOutput> run_git_checked(GitCommand command) {
    const std::vector<int> accepted = command.accepted_codes;
    const bool allow_truncated = command.allow_truncated;
    GitOutput output = TRY(run_git(std::move(command)));
    if (output.truncated) {
        if (allow_truncated) return output;
        return fail(ErrorKind::GitFailed, "Git produced more output than the app can handle.");
    }
    if (std::find(accepted.begin(), accepted.end(), output.status) != accepted.end()) return output;
    return std::unexpected(classify_git_failure(output));
}

// ---------------------------------------------------------------------------------------------
// Classification and text

AppError classify_git_failure(const GitOutput& output) {
    const std::string text = output_text_trimmed(output.stderr_bytes);
    std::string probe = text;
    for (char& c : probe) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto has = [&](std::string_view s) { return probe.find(s) != std::string::npos; };

    AppError error;
    if (has("dubious ownership")) {
        error = make_error(ErrorKind::UnsafeRepository,
                           "Git refused to open this repository because it is owned by a different user.",
                           {"If you trust this repository, mark it as safe yourself with `git config --global --add "
                            "safe.directory <path>`. The app never changes this setting for you."});
    } else if (has("not a git repository")) {
        error = make_error(ErrorKind::NotARepository, "This folder is not inside a Git repository.");
    } else if (has("please tell me who you are") || has("unable to auto-detect email")) {
        error = make_error(ErrorKind::OperationFailed, "Git does not know your name and email address yet.",
                           {"Set them once in a terminal: `git config --global user.name \"Your Name\"` and "
                            "`git config --global user.email you@example.com`"});
    } else if (has(".lock") && has("file exists")) {
        error = make_error(ErrorKind::GitFailed, "The repository is locked by another Git process.",
                           {"Wait for the other Git command to finish, then refresh. The app never removes lock "
                            "files automatically."});
    } else {
        error = make_error(ErrorKind::GitFailed, "Git reported an error.");
        if (text.empty()) return with_detail(std::move(error), fmt::format("git exited with status {}", output.status));
    }
    return with_detail(std::move(error), text);
}

std::string output_text(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string output_text_trimmed(std::string_view bytes) {
    const std::string text = lossy_utf8(bytes);
    return std::string(trim_unicode_whitespace(text));
}

// ---------------------------------------------------------------------------------------------
// A streamed child

GitProcess::GitProcess(GitProcess&& other) noexcept { *this = std::move(other); }

GitProcess& GitProcess::operator=(GitProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        status_ = other.status_;
    }
    return *this;
}

GitProcess::~GitProcess() { kill_and_reap(); }

Result<GitProcess> GitProcess::start(const GitChildSpec& spec) {
    ignore_sigpipe_once();
    auto child = spawn_child(spec, true, -1);
    if (!child) return std::unexpected(start_failure(spec.cwd, child.error()));
    GitProcess p;
    p.pid_ = child->pid;
    p.stdin_fd_ = child->in.release();
    p.stdout_fd_ = child->out.release();
    p.stderr_fd_ = child->err.release();
    return p;
}

void GitProcess::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

void GitProcess::close_fds() {
    close_stdin();
    for (int* fd : {&stdout_fd_, &stderr_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

int GitProcess::kill_and_reap() {
    if (pid_ > 0 && !reaped_) {
        kill_group(pid_);
        status_ = reap(pid_);
        reaped_ = true;
    }
    close_fds();
    return status_;
}

int GitProcess::wait() {
    if (pid_ > 0 && !reaped_) {
        close_stdin();
        status_ = reap(pid_);
        reaped_ = true;
    }
    return status_;
}

}  // namespace tsl
