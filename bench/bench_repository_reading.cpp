// Repository reading against raw git: the state, the ref listing and the snapshot id are timed
// next to the git commands they run (started directly, output read into memory, nothing parsed),
// and the fingerprint is timed on its own. The repository is generated once into the cache folder:
// 100,000 files (10,000 modified, 5,000 untracked), 25,000 tags and 200 tracked branches, all refs
// loose. Prints one line per measurement with the medians and the ratio.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "git/exec.hpp"
#include "repository/fingerprint.hpp"
#include "repository/refs.hpp"
#include "core/repository.hpp"
#include "repository/state.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Blob marks run from 1 to kFiles and the two commits take the next two marks, so the stream's
// numbering follows this value. A finished repository is reused without comparing its sizes: after
// changing any of these constants, rename the folder in main or the old data is measured.
constexpr int kFiles = 100000;
constexpr int kFilesPerFolder = 1000;
// Has to divide kFiles: every (kFiles / kModified)th file is modified, here every tenth.
constexpr int kModified = 10000;
constexpr int kUntracked = 5000;
constexpr int kTags = 25000;
constexpr int kBranches = 200;
// Odd, so the median is a time that was really measured: index 3 of the 7 sorted ones.
constexpr int kRounds = 7;

struct Output {
    // The exit code, or -1 when the child did not exit normally, for example ended by a signal.
    int status = -1;
    // Raw bytes; with `-z` output it holds NUL characters, so its size counts and not a
    // terminator.
    std::string out;
};

// Runs argv with the environment block, feeding `input`, keeping standard output.
Output spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
             const std::string& input = {}) {
    int in[2], out[2];
    // Close-on-exec keeps our pipe ends out of the child, while the dup2 copies at 0 and 1 stay
    // open. A child that inherited the write end of its own input would never see it end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // What git says about an error is dropped, so callers learn of a failure from the status
    // alone.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args, envp;
    // posix_spawnp wants writable pointers. They point into these copies, which must stay
    // unchanged until the call returns.
    std::vector<std::string> a = argv, e = env;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // Our copy of the child's write end has to go, or the read below would never report the end of
    // output.
    close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
    Output result;
    std::size_t written = 0;
    int in_fd = in[1];
    // With nothing to send, the input is closed at once and a git that reads it sees an empty one.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool open = true;
    // Input and output are served in one loop, with output read between the chunks of input.
    // Sending all the input first would stall as soon as the child filled its output pipe and
    // stopped reading. The loop ends when both sides are closed.
    while (open || in_fd >= 0) {
        pollfd fds[2];
        int n = 0;
        // The list is rebuilt each round since either side may be closed by now; n is 1 or 2.
        if (open) fds[n++] = {out[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) continue;
        for (int i = 0; i < n; ++i) {
            // Any event counts, not just POLLIN: once the child has closed an emptied pipe only
            // POLLHUP is set, and the read must still run to return 0 and end the loop.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                const ssize_t w = write(in_fd, input.data() + written, std::min<std::size_t>(input.size() - written, 1 << 16));
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == input.size()) {
                    // Closing marks the end of input. The fast-import stream in generate has no
                    // `done` command and ends by this.
                    close(in_fd);
                    in_fd = -1;
                }
            } else {
                char buf[1 << 16];
                const ssize_t r = read(out[0], buf, sizeof buf);
                if (r > 0) result.out.append(buf, static_cast<std::size_t>(r));
                else if (r == 0 || errno != EINTR) open = false;
            }
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Taken afresh at each call, so it includes what main has set with setenv by then.
std::vector<std::string> process_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// Plain git for building the repository.
Output git(const fs::path& cwd, std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "git");
    Output out = spawn(args, process_environment(), cwd, input);
    if (out.status != 0) throw std::runtime_error("git " + args[1] + " failed");
    return out;
}

// Raw git exactly as the runner would start it (program, leading options, environment), with
// nothing of the runner or a parser around it.
void raw_git(const fs::path& root, const std::vector<std::string>& args) {
    // Built for each command inside the timed work, so this small cost is part of the raw figure.
    auto spec = tsl::build_git_command(root);
    if (!spec) throw std::runtime_error(tsl::format_app_error(spec.error()));
    std::vector<std::string> argv = spec->argv;
    argv.insert(argv.end(), args.begin(), args.end());
    // The status is ignored on purpose of the measurement: `config --get-regexp` exits with 1 when
    // no key matches, which is still a complete run.
    spawn(argv, spec->environment(), root);
}

// File 12345 becomes d012/f12345.txt; 100,000 files fill the folders d000 to d099.
std::string file_name(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%03d/f%05d.txt", i / kFilesPerFolder, i);
    return name;
}

// Builds objects and refs with one fast-import stream, checks main out, appends the tracking
// configuration and only then dirties the work tree, as the hard reset would undo the
// modifications. The marker file comes last, so an interrupted run is generated again.
void generate(const fs::path& root) {
    std::printf("generating the benchmark repository in %s (once)\n", root.c_str());
    std::fflush(stdout);
    fs::remove_all(root);
    fs::create_directories(root);
    git(root, {"init", "--quiet", "--initial-branch=main"});

    std::string stream;
    stream.reserve(16u << 20);
    for (int i = 0; i < kFiles; ++i) {
        const std::string content = "file " + std::to_string(i) + "\n";
        // Marks start at 1, so file i has mark i + 1. `data` needs the exact byte count: file 7
        // holds "file 7" and a newline, 7 bytes.
        stream += "blob\nmark :" + std::to_string(i + 1) + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    const int base = kFiles + 1, next = kFiles + 2;
    stream += "commit refs/heads/main\nmark :" + std::to_string(base) +
              "\ncommitter Bench <bench@example.com> 1704067200 +0000\ndata 5\nbase\n";
    for (int i = 0; i < kFiles; ++i) stream += "M 100644 :" + std::to_string(i + 1) + " " + file_name(i) + "\n";
    // This commit lists only extra.txt and takes the rest of its tree from base, which makes
    // 100,001 tracked files.
    stream += "\ncommit refs/heads/main\nmark :" + std::to_string(next) +
              "\ncommitter Bench <bench@example.com> 1704067260 +0000\ndata 5\nnext\nfrom :" + std::to_string(base) +
              "\nM 100644 inline extra.txt\ndata 6\nextra\n\n";
    // Each local branch points at next and its remote counterpart at base, so each is one commit
    // ahead of its upstream and none behind.
    for (int b = 0; b < kBranches; ++b) {
        stream += "reset refs/heads/b" + std::to_string(b) + "\nfrom :" + std::to_string(next) + "\n\n";
        stream += "reset refs/remotes/origin/b" + std::to_string(b) + "\nfrom :" + std::to_string(base) + "\n\n";
    }
    // Lightweight tags, even numbers on next and odd ones on base. With main and the 400 branch
    // refs that makes 25,401 refs.
    for (int t = 0; t < kTags; ++t) {
        stream += "reset refs/tags/t" + std::to_string(t) + "\nfrom :" + std::to_string(t % 2 ? base : next) + "\n\n";
    }
    git(root, {"fast-import", "--quiet"}, stream);
    // fast-import writes objects and refs but neither index nor work tree; this fills both.
    git(root, {"reset", "--quiet", "--hard", "main"});

    std::ofstream config(root / ".git/config", std::ios::app);
    // Nothing here fetches, so the address need not exist. The fetch line is what lets git map
    // refs/heads/b7 of origin to refs/remotes/origin/b7 when it resolves an upstream.
    config << "[remote \"origin\"]\n\turl = /nonexistent\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n";
    for (int b = 0; b < kBranches; ++b) {
        config << "[branch \"b" << b << "\"]\n\tremote = origin\n\tmerge = refs/heads/b" << b << "\n";
    }
    config << "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/b0\n";
    config.close();

    // Touches files 0, 10, 20 up to 99990, a hundred in each folder. Appending changes the file
    // size, so git can tell them as modified without comparing contents.
    for (int i = 0; i < kModified; ++i) {
        std::ofstream(root / file_name(i * (kFiles / kModified)), std::ios::app) << "modified\n";
    }
    // Ten folders of 500 files under one that holds nothing tracked, which git status with
    // `--untracked-files=normal` reports as the single entry `untracked/`.
    for (int i = 0; i < kUntracked; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "untracked/u%03d/n%05d.txt", i / 500, i);
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "untracked " << i << "\n";
    }
    std::ofstream(root / ".git/bench-complete") << "1\n";
}

// Runs the work once untimed and then kRounds times, so it must be repeatable. An exception from
// the work passes through and ends the benchmark.
double median_ms(const std::function<void()>& work) {
    work();  // warm the caches
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void compare(const char* name, const std::function<void()>& ours, const std::vector<std::vector<std::string>>& raw,
             const fs::path& root) {
    const double ours_ms = median_ms(ours);
    // The raw commands run one after another and their times add up, so a reader that overlaps its
    // git runs can come out below 1.00x.
    const double raw_ms = median_ms([&] {
        for (const auto& args : raw) raw_git(root, args);
    });
    std::printf("%-40s %9.1f ms   raw git %9.1f ms   ratio %.2fx\n", name, ours_ms, raw_ms, ours_ms / raw_ms);
    std::fflush(stdout);
}

// Turns a failed result into an exception, so a reader that fails early is not reported as a fast
// one.
template <class T>
void check(const tsl::Result<T>& result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + tsl::format_app_error(result.error()));
}

}  // namespace

int main() {
    // The same configuration for both sides: none of the machine's own.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // An empty global configuration. The variables have to be set before the first git starts,
    // since children receive a copy of the environment.
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    setenv("GIT_AUTHOR_NAME", "Bench", 1);
    setenv("GIT_AUTHOR_EMAIL", "bench@example.com", 1);
    setenv("GIT_COMMITTER_NAME", "Bench", 1);
    setenv("GIT_COMMITTER_EMAIL", "bench@example.com", 1);

    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CACHE_HOME counts as unset. With HOME alone the repository lands below
    // ~/.cache/tessellary.
    const fs::path cache_root = cache && *cache ? fs::path(cache) : fs::path(home ? home : "/tmp") / ".cache";
    const fs::path root = cache_root / "tessellary" / "bench-repository-reading-v1";
    try {
        if (!fs::exists(root / ".git/bench-complete")) generate(root);

        // Filled in by hand to match what generate makes: a plain checkout without linked
        // worktrees, so the git folder and the common folder are the same.
        tsl::Repository repository;
        repository.root = root;
        repository.git_dir = root / ".git";
        repository.common_dir = root / ".git";
        repository.object_format = "sha1";
        repository.trusted = true;
        tsl::Repository untrusted = repository;
        untrusted.trusted = false;

        // One untimed read of each kind shows that the readers work and supplies the counts
        // printed below; the listing is used again for the JSON timings.
        auto state = tsl::read_repository_state(repository);
        check(state, "state");
        auto listing = tsl::read_ref_listing(root, 2, 39);
        check(listing, "refs");
        // Counts files only, so refs that git has since moved into packed-refs show up as a gap to
        // the number of refs.
        std::size_t ref_files = 0;
        for (auto it = fs::recursive_directory_iterator(root / ".git/refs"); it != fs::recursive_directory_iterator(); ++it) {
            ref_files += it->is_regular_file() ? 1 : 0;
        }
        std::printf("repository: %d files, %zu status entries, %zu refs (%zu loose ref files), git %s\n", kFiles,
                    state->status->entries.size(), listing->refs.size(), ref_files,
                    tsl::output_text(git(root, {"version"}).out).c_str());

        // These lists must match the git commands the readers run; when a reader changes its
        // commands, change them too, or the ratio compares different work.
        const std::vector<std::string> status_args{"status", "--porcelain=v2", "--branch", "-z",
                                                   "--untracked-files=normal", "--ignore-submodules=dirty"};
        const std::vector<std::string> head_commit{"rev-parse", "--verify", "--quiet", "HEAD^{commit}"};
        const std::vector<std::string> head_rev{"rev-parse", "--verify", "--quiet", "HEAD"};
        const std::vector<std::string> symbolic{"symbolic-ref", "--quiet", "HEAD"};
        const std::vector<std::string> filter_query{"config", "--show-scope", "--null", "--name-only", "--get-regexp",
                                                    "^filter\\."};

        // Ours: the reader and the JSON text the page receives.
        auto state_text = [](const tsl::Repository& r) {
            auto s = tsl::read_repository_state(r);
            check(s, "state");
            return tsl::repository_state_to_json(*s).dump();
        };
        compare("read_repository_state (trusted)", [&] { check(tsl::read_repository_state(repository), "state"); },
                {status_args, head_commit, symbolic}, root);
        // The raw commands are those of the row above, so the difference between the two rows' own
        // times is the cost of the JSON text.
        compare("  + JSON text (get_repository_state)", [&] { (void)state_text(repository); },
                {status_args, head_commit, symbolic}, root);
        compare("  + JSON text, untrusted", [&] { (void)state_text(untrusted); },
                {filter_query, status_args, head_commit, symbolic}, root);
        const std::vector<std::vector<std::string>> refs_raw{{"for-each-ref", "--format=" + std::string(tsl::kRefFormat)},
                                                             symbolic, head_rev, {"worktree", "list", "--porcelain", "-z"}};
        compare("read_ref_listing", [&] { check(tsl::read_ref_listing(root, 2, 39), "refs"); }, refs_raw, root);
        compare("  + JSON text (list_refs)", [&] {
                    auto l = tsl::read_ref_listing(root, 2, 39);
                    check(l, "refs");
                    (void)tsl::ref_listing_json_text(*l);
                },
                refs_raw, root);
        compare("list_ref_tips", [&] { check(tsl::list_ref_tips(root), "tips"); },
                {{"for-each-ref", "--format=" + std::string(tsl::kRefFormat), "refs/heads", "refs/remotes", "refs/tags"},
                 head_commit},
                root);
        // `--untracked-files=no` spares git the search for untracked files, so this status is not
        // the one in the state rows.
        compare("repository_snapshot_id (trusted)", [&] { check(tsl::repository_snapshot_id(repository), "snapshot"); },
                {{"for-each-ref", "--format=%(refname) %(objectname)"},
                 symbolic,
                 head_rev,
                 {"status", "--porcelain=v2", "-z", "--untracked-files=no", "--ignore-submodules=dirty"},
                 {"config", "--list", "-z"}},
                root);

        // Where list_refs spends its own time: parsing git's answer, and writing the page's JSON
        // text (next to building the same value with the JSON library and dumping it).
        const std::string raw_refs =
            git(root, {"for-each-ref", "--format=" + std::string(tsl::kRefFormat)}).out;
        // git's answer was read beforehand, so only the parsing is timed.
        std::printf("%-40s %9.1f ms\n", "  parse_ref_lines alone",
                    median_ms([&] { (void)tsl::parse_ref_lines(raw_refs); }));
        std::printf("%-40s %9.1f ms\n", "  JSON text alone",
                    median_ms([&] { (void)tsl::ref_listing_json_text(*listing); }));
        std::printf("%-40s %9.1f ms\n", "  JSON value + dump() alone",
                    median_ms([&] { (void)tsl::ref_listing_to_json(*listing).dump(); }));

        // The fingerprint runs no git; its floor is one lstat per recorded path, which is timed
        // here over the same paths in a bare loop.
        std::vector<std::string> paths;
        // Paths that do not exist, such as MERGE_HEAD with no merge under way, stay in the list: a
        // failing lstat is a lookup too.
        for (const char* name : {"HEAD", "index", "ORIG_HEAD", "FETCH_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD",
                                 "REVERT_HEAD", "BISECT_LOG", "rebase-merge", "rebase-apply", "logs/HEAD", "packed-refs",
                                 "config", "logs/refs/stash"}) {
            paths.push_back((root / ".git" / name).string());
        }
        std::vector<fs::path> pending{root / ".git/refs"};
        std::vector<std::string> walked;
        for (auto it = fs::recursive_directory_iterator(root / ".git/refs"); it != fs::recursive_directory_iterator(); ++it) {
            walked.push_back(it->path().string());
        }
        // Directory order is unspecified; sorting before the cut makes the same paths remain on
        // each run.
        std::sort(walked.begin(), walked.end());
        walked.resize(std::min(walked.size(), tsl::kRefsWalkLimit));
        paths.insert(paths.end(), walked.begin(), walked.end());
        // Walking and sorting happened above, outside the timing; the floor holds the lstat calls
        // alone.
        const double floor_ms = median_ms([&] {
            struct stat st;
            for (const auto& p : paths) (void)lstat(p.c_str(), &st);
        });
        const double fingerprint_ms = median_ms([&] { (void)tsl::repository_fingerprint(repository); });
        // The goal is only printed: a slower result does not change the exit code.
        std::printf("%-40s %9.1f ms   lstat floor %7.1f ms   ratio %.2fx   (%zu paths; goal under 50 ms)\n",
                    "get_repository_fingerprint", fingerprint_ms, floor_ms, fingerprint_ms / floor_ms, paths.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_repository_reading: %s\n", e.what());
        return 1;
    }
    return 0;
}
