// Real repositories in temporary folders for the tests, and a fake `git` where git's behaviour
// must be forced. Every helper runs the real git found on PATH (scripts/run-tests puts a recent
// one first) with a fixed identity and fixed dates, so object ids are reproducible.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/repository.hpp"

namespace tsl::testing {

namespace fs = std::filesystem;

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sets an environment variable for the object's lifetime, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The result of a helper's command run.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv (no shell) in `cwd` with the test environment; input is fed to standard input.
RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd, std::string_view input = {});

// Writes a file, creating parent folders.
void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);
// Sets or clears every execute bit of a file.
void set_executable(const fs::path& path, bool executable = true);

// A repository under construction. Commit dates start at a fixed time and advance one minute per
// commit, so ids are the same on every run.
class TestRepo {
public:
    // `git init` in dir (created when missing). Options such as "--bare" or
    // "--object-format=sha256" are passed on.
    explicit TestRepo(fs::path dir, std::initializer_list<std::string_view> init_options = {});

    const fs::path& dir() const { return dir_; }

    // Runs git in the repository; fails the test (and throws) on a non-zero exit unless allowed.
    std::string git(std::initializer_list<std::string_view> args);
    std::string git(const std::vector<std::string>& args);
    RunResult git_result(const std::vector<std::string>& args, std::string_view input = {});

    // Writes a working file (path relative to the root, may hold any bytes).
    void write(std::string_view path, std::string_view content);
    // Writes, stages and commits one file; returns the new commit id.
    std::string commit_file(std::string_view path, std::string_view content, std::string_view message);
    // Commits what is staged (allowing an empty commit); returns the new commit id.
    std::string commit(std::string_view message);
    std::string head();
    // Full id of a revision.
    std::string rev(std::string_view revision);

    // Branches and history shapes.
    void branch(std::string_view name, std::string_view start = "HEAD");
    void switch_to(std::string_view branch);
    // Merges `branch` into the current one (a merge commit, never a fast-forward); returns the
    // result so a caller can expect a conflict.
    RunResult merge(std::string_view branch);
    // Leaves the repository stopped in a merge with `path` conflicted: commits "ours" on the current
    // branch and "theirs" on a new branch `other`, then merges.
    void make_merge_conflict(std::string_view path, std::string_view other = "other");
    // A linked worktree at `dir` on a new branch.
    void add_worktree(const fs::path& dir, std::string_view new_branch);

    // A clone of `source` (file:// so --depth works) into `dir`; options such as "--depth=1",
    // "--bare" are passed on.
    static TestRepo clone(const TestRepo& source, fs::path dir, std::initializer_list<std::string_view> options = {});
    // An existing repository or linked worktree in `dir`, for running git and committing there.
    static TestRepo open(fs::path dir);

    // Creates `branch` from the current commit with `path` set to `theirs`, goes back and commits
    // `ours` to the same path, so that merging, rebasing onto or picking `branch` conflicts.
    // Returns the branch's commit.
    std::string make_conflicting_branch(std::string_view branch, std::string_view path, std::string_view ours,
                                        std::string_view theirs);
    // Stashes the working changes (untracked files too when asked) under a message.
    void stash(std::string_view message, bool include_untracked = false);

    // Merges all `branches` at once into the current branch (an octopus merge); returns its id.
    std::string merge_octopus(const std::vector<std::string>& branches, std::string_view message = "octopus");
    // Feeds a `git fast-import` stream (see fast_import_linear_history); fails the test on error.
    void fast_import(std::string_view stream);

private:
    struct Adopt {};
    TestRepo(fs::path dir, Adopt) : dir_(std::move(dir)) {}
    std::vector<std::string> env_for_next_commit();
    fs::path dir_;
    int commits_ = 0;
};

// A fast-import stream of `count` commits on `ref`, each changing one of a few files, with fixed
// identities and dates (one second apart, from 2024-01-01), so a big history builds in seconds.
// Commit i has the message "commit <i>" by "Test Author". With `author_every` > 0, every
// author_every-th commit is authored by "Special Author" instead and every other one has the
// message "special commit <i>", so a search for "special" finds both halves.
std::string fast_import_linear_history(std::size_t count, std::string_view ref = "refs/heads/main",
                                       std::size_t author_every = 0);

// The Repository record the registry would make of the folder (its working folder, or the git
// directory when bare), with the trust flag given.
Repository describe_repository(const fs::path& folder, bool trusted = false);
inline Repository describe_repository(const TestRepo& repo, bool trusted = false) {
    return describe_repository(repo.dir(), trusted);
}

// A folder holding an executable `git` shell script with the given body, for forcing behaviour
// (hangs, huge output, odd version strings). Put `dir()` first on PATH or call the script directly.
class FakeGit {
public:
    explicit FakeGit(std::string_view script_body);
    fs::path dir() const { return dir_.path(); }
    fs::path executable() const { return dir_.path() / "git"; }

private:
    TempDir dir_;
};

}  // namespace tsl::testing
