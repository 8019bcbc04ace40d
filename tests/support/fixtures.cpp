/*
 * Creates throw-away folders and git repositories, and drives them by spawning programs and
 * collecting their output. The non-static TestRepo methods reach git through git_result, which
 * adds the dates for the next commit and calls run_program; git() turns a non-zero exit into a
 * test failure and an exception. The commit counter ties the methods together: commit, merge,
 * merge_octopus and stash raise it after git succeeds, which spaces the dates. A new method that
 * makes commits has to do the same, or its successor reuses its date.
 */
#include "support/fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

// Declared at global scope because the same declaration inside the namespace would name a
// different variable.
extern char** environ;

namespace tsl::testing {

namespace {

// An empty TMPDIR counts as unset.
fs::path temp_root() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? fs::path(t) : fs::path("/tmp");
}

// The environment every helper's git sees: no user or system configuration, fixed identity.
std::vector<std::string> base_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        // Dropping every inherited GIT_ variable keeps settings such as GIT_DIR from pointing the
        // child at another repository. The fixed ones are added afterwards.
        if (kv.starts_with("GIT_")) continue;
        env.emplace_back(kv);
    }
    env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
    env.emplace_back("GIT_CONFIG_GLOBAL=/dev/null");
    env.emplace_back("GIT_AUTHOR_NAME=Test Author");
    env.emplace_back("GIT_AUTHOR_EMAIL=author@example.com");
    env.emplace_back("GIT_COMMITTER_NAME=Test Committer");
    env.emplace_back("GIT_COMMITTER_EMAIL=committer@example.com");
    env.emplace_back("LC_ALL=C");
    return env;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (temp_root() / "tsl-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Resolving symbolic links here lets tests compare this path with the absolute paths git
    // prints, even when the temporary root is itself a link.
    path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions the tests may have taken away so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only on the next increment, so adding the owner's rights
        // now lets the walk go down into it. Links are left out because changing permissions
        // through one would affect its target. Errors go to ec, since a destructor must not throw.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Only the name's pointer is kept, so the string behind it must outlive the object. The old value
// is copied before setenv can invalidate what getenv returned; an empty old_ means the variable
// was unset, which differs from set but empty.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
}

// Spawns the program with three pipes, then feeds input and gathers both outputs in one poll loop
// until all three are finished, and only then collects the exit status. It throws when the program
// cannot be started, but a non-zero exit is left to the caller.
RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd, std::string_view input,
                      const std::vector<std::string>& extra_env) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original descriptors in the child, while the copies made by dup2 on
    // 0, 1 and 2 survive. Without it the child would hold the write end of its own standard input
    // and never see end of file there.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env = base_environment();
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp, args;
    // These arrays hold pointers into env and argv_copy, so neither vector may change until the
    // spawn has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The folder must already exist, because a failed change of directory makes the spawn fail.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up the child's ends: while it held a write end of the output pipes,
    // read would not report end of file and the loop below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // posix_spawnp returns the error number itself, so rc is tested rather than errno.
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("spawn failed: " + argv[0]);
    }

    RunResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input, closing at once gives the child an immediate end of file instead of a wait
    // for data.
    if (input.empty()) { close(in_fd); in_fd = -1; }
    bool out_open = true, err_open = true;
    while (out_open || err_open || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        // The set is rebuilt on each pass from the streams still open, so fds[i] has no fixed
        // meaning and is identified by its descriptor below. Watching both outputs together keeps
        // the child from stalling on a full error pipe while only standard output is read.
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Writes may be partial, so written marks where the next one resumes. Closing
                // after the last byte is what tells the child its input has ended.
                if (w < 0 || written == input.size()) { close(in_fd); in_fd = -1; }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out_pipe[0];
            if (r > 0) {
                (is_out ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                (is_out ? out_open : err_open) = false;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    // Waiting comes after the outputs are drained, because a child blocked on a full pipe could
    // not exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal has no exit code and gets -1, so checks for a non-zero status
    // catch it too.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd, std::string_view input) {
    return run_program(argv, cwd, input, {});
}

void write_file(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TestRepo::TestRepo(fs::path dir, std::initializer_list<std::string_view> init_options) : dir_(std::move(dir)) {
    // The folder must exist before git runs, since run_program changes into it.
    fs::create_directories(dir_);
    // Naming the branch here makes it independent of the default of the installed git.
    std::vector<std::string> args{"init", "--quiet", "--initial-branch=main"};
    for (auto o : init_options) args.emplace_back(o);
    git(args);
}

// Leaves a non-zero exit to the caller, which is how merge can report an expected conflict. The
// dates are passed on every call, even for commands that do not commit.
RunResult TestRepo::git_result(const std::vector<std::string>& args, std::string_view input) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir_, input, env_for_next_commit());
}

// Returns standard output untouched, including the final newline, which head and rev strip
// themselves.
std::string TestRepo::git(const std::vector<std::string>& args) {
    RunResult r = git_result(args);
    if (r.status != 0) {
        std::string line;
        for (const auto& a : args) line += " " + a;
        ADD_FAILURE() << "git" << line << " failed (" << r.status << "): " << r.err;
        throw std::runtime_error("git" + line + " failed: " + r.err);
    }
    return r.out;
}

std::string TestRepo::git(std::initializer_list<std::string_view> args) {
    return git(std::vector<std::string>(args.begin(), args.end()));
}

std::vector<std::string> TestRepo::env_for_next_commit() {
    // 2024-01-01T00:00:00Z plus one minute per commit made so far.
    const long when = 1704067200L + 60L * commits_;
    const std::string date = std::to_string(when) + " +0000";
    return {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date};
}

void TestRepo::write(std::string_view path, std::string_view content) { write_file(dir_ / path, content); }

std::string TestRepo::commit_file(std::string_view path, std::string_view content, std::string_view message) {
    write(path, content);
    git({"add", "--", std::string(path)});
    return commit(message);
}

std::string TestRepo::commit(std::string_view message) {
    git({"commit", "--quiet", "--allow-empty", "-m", std::string(message)});
    // Reached only when git succeeded, because git() throws otherwise, so a failed commit does not
    // use up a minute.
    ++commits_;
    return head();
}

std::string TestRepo::head() {
    std::string out = git({"rev-parse", "HEAD"});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string TestRepo::rev(std::string_view revision) {
    std::string out = git({"rev-parse", "--verify", std::string(revision)});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void TestRepo::branch(std::string_view name, std::string_view start) {
    git({"branch", "--no-track", std::string(name), std::string(start)});
}

void TestRepo::switch_to(std::string_view branch) { git({"switch", "--quiet", std::string(branch)}); }

RunResult TestRepo::merge(std::string_view branch) {
    RunResult r = git_result({"merge", "--no-ff", "--no-edit", std::string(branch)});
    // A conflicted merge has made no commit yet, so the commit that later concludes it takes this
    // date.
    if (r.status == 0) ++commits_;
    return r;
}

// The current branch's name is read first so the code can return to it; on a detached HEAD
// symbolic-ref fails and this throws. The other branch starts at "base", before "ours" is
// committed, so both sides change the same line. In a new repository the three commits fall at
// minutes 0, 1 and 2.
void TestRepo::make_merge_conflict(std::string_view path, std::string_view other) {
    const std::string current = [&] {
        std::string b = git({"symbolic-ref", "--short", "HEAD"});
        while (!b.empty() && b.back() == '\n') b.pop_back();
        return b;
    }();
    commit_file(path, "base\n", "base");
    branch(other);
    commit_file(path, "ours\n", "ours");
    switch_to(other);
    commit_file(path, "theirs\n", "theirs");
    switch_to(current);
    RunResult r = merge(other);
    if (r.status == 0) ADD_FAILURE() << "expected a conflict";
}

void TestRepo::add_worktree(const fs::path& dir, std::string_view new_branch) {
    git({"worktree", "add", "--quiet", "-b", std::string(new_branch), dir.string()});
}

TestRepo TestRepo::clone(const TestRepo& source, fs::path dir, std::initializer_list<std::string_view> options) {
    std::vector<std::string> argv{"git", "clone", "--quiet"};
    for (auto o : options) argv.emplace_back(o);
    argv.push_back("file://" + source.dir().string());
    argv.push_back(dir.string());
    RunResult r = run_program(argv, dir.parent_path());
    if (r.status != 0) {
        ADD_FAILURE() << "git clone failed: " << r.err;
        throw std::runtime_error("git clone failed: " + r.err);
    }
    return TestRepo(std::move(dir), Adopt{});
}

std::string TestRepo::merge_octopus(const std::vector<std::string>& branches, std::string_view message) {
    std::vector<std::string> args{"merge", "--no-ff", "--quiet", "-m", std::string(message)};
    args.insert(args.end(), branches.begin(), branches.end());
    git(args);
    // One merge commit is made however many branches go in, so the counter rises by one.
    ++commits_;
    return head();
}

void TestRepo::fast_import(std::string_view stream) {
    // With --done, git treats a stream that stops before its "done" line as an error, so a cut-off
    // stream is noticed. The import leaves the index and working files alone and does not raise
    // the commit counter.
    RunResult r = git_result({"fast-import", "--quiet", "--done"}, stream);
    if (r.status != 0) {
        ADD_FAILURE() << "git fast-import failed: " << r.err;
        throw std::runtime_error("git fast-import failed: " + r.err);
    }
}

// With count 3 and author_every 2, commit 1 is "special commit 1" by Test Author at 1704067201,
// commit 2 is "commit 2" by Special Author, and commit 3 is again like the first. The committer
// stays the same throughout. A count of zero gives just the "done" line.
std::string fast_import_linear_history(std::size_t count, std::string_view ref, std::size_t author_every) {
    std::string out;
    out.reserve(count * 160);
    const long start = 1704067200L;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string when = std::to_string(start + static_cast<long>(i)) + " +0000";
        const bool special = author_every > 0 && i % author_every == 0;
        const std::string content = "line " + std::to_string(i) + "\n";
        const std::string message =
            std::string(author_every > 0 && !special ? "special " : "") + "commit " + std::to_string(i) + "\n";
        out += "commit ";
        out += ref;
        out += "\nmark :" + std::to_string(i) + "\n";
        out += special ? "author Special Author <special@example.com> " : "author Test Author <author@example.com> ";
        out += when + "\ncommitter Test Committer <committer@example.com> " + when + "\n";
        // The length must be the exact byte count, final newline included: "special commit 1" with
        // its newline is 17. A wrong number would make git read the following commands as message
        // text.
        out += "data " + std::to_string(message.size()) + "\n" + message;
        // Each commit names the previous mark as its parent; the first has none and starts the
        // history.
        if (i > 1) out += "from :" + std::to_string(i - 1) + "\n";
        // The remainder cycles through file0.txt to file7.txt, so commit 9 rewrites the file1.txt
        // that commit 1 created.
        out += "M 100644 inline file" + std::to_string(i % 8) + ".txt\ndata " + std::to_string(content.size()) +
               "\n" + content + "\n";
    }
    out += "done\n";
    return out;
}

// Nothing is checked here; a folder that is not a repository shows up at the first git call.
TestRepo TestRepo::open(fs::path dir) { return TestRepo(std::move(dir), Adopt{}); }

// The id is saved before switching back, since head() then belongs to the original branch. Unlike
// make_merge_conflict, this stops before any merge, so the caller chooses the operation that
// conflicts.
std::string TestRepo::make_conflicting_branch(std::string_view branch, std::string_view path, std::string_view ours,
                                              std::string_view theirs) {
    git({"switch", "--quiet", "-c", std::string(branch)});
    const std::string id = commit_file(path, theirs, "theirs");
    git({"switch", "--quiet", "-"});
    commit_file(path, ours, "ours");
    return id;
}

void TestRepo::stash(std::string_view message, bool include_untracked) {
    std::vector<std::string> args{"stash", "push", "--quiet", "-m", std::string(message)};
    if (include_untracked) args.emplace_back("--include-untracked");
    git(args);
    // A stash is stored as commits carrying these dates, so the counter moves on to give the next
    // one a later time.
    ++commits_;
}

void set_executable(const fs::path& path, bool executable) {
    const auto bits = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // Adding or removing just these bits leaves the read and write permissions as they were.
    fs::permissions(path, bits, executable ? fs::perm_options::add : fs::perm_options::remove);
}

Repository describe_repository(const fs::path& folder, bool trusted) {
    // The output lines come in the order of the options, which the indexes below rely on. The exit
    // status is not checked because --show-toplevel fails in a bare repository, after the first
    // four answers have been printed; four lines are therefore enough there, and the fifth is read
    // only when there is a working folder.
    RunResult r = run_program({"git", "rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir",
                               "--is-bare-repository", "--show-object-format", "--show-toplevel"},
                              folder);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() < 4) throw std::runtime_error("not a repository: " + folder.string() + ": " + r.err);
    Repository repository;
    repository.git_dir = lines.at(0);
    repository.common_dir = lines.at(1);
    repository.is_bare = lines.at(2) == "true";
    repository.object_format = lines.at(3);
    repository.root = repository.is_bare ? repository.git_dir : fs::path(lines.at(4));
    repository.trusted = trusted;
    return repository;
}

FakeGit::FakeGit(std::string_view script_body) {
    const fs::path exe = dir_.path() / "git";
    write_file(exe, "#!/bin/sh\n" + std::string(script_body) + "\n");
    // A newly written file has no execute bit, so the mode is replaced with 0755 to let the script
    // be run as a program.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace tsl::testing
