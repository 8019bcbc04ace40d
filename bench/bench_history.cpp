// Benchmark of the paged history and of the merge preview as the page gets them, through
// `tessellary --serve` over HTTP, against the raw git runs they stand on, measured side by side.
// Generates (once, cached outside the checkout) a linear history of 1,000,000 commits and a
// merge-heavy one of 200,000 with git fast-import, each with a branch `feature` that forked a while
// back, then measures without and with a commit-graph: time to the first page and to the whole
// history (medians of a few runs; page after page through list_commits, as the page asks: no
// limit, and at the largest page size) against raw `git log` of the same format and order; the
// program's resident memory while paging; a merge preview of `feature` into main against raw
// `git merge-tree --write-tree` of the same pair; search against its raw git runs (in-process).
// Cache folder: $TESSELLARY_BENCH_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/tessellary-bench.
// The program: $TESSELLARY_PROGRAM, else `tessellary` in the build folder above this benchmark.
// Usage: bench_history [--commits N] [--whole-history-only] [--merge-preview-only]; N scales the
// linear history (the merge-heavy one is N/5); --whole-history-only times only the linear history
// with a commit-graph; --merge-preview-only times only the merge previews.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <thread>
#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "git/exec.hpp"
#include "repository/history.hpp"
#include "repository/refs.hpp"
#include "repository/registry.hpp"
#include "repository/search.hpp"
#include "core/storage.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tsl;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A child with piped standard input and output; standard error goes to ours.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Child spawn(const std::vector<std::string>& argv, const fs::path& cwd) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    Child c;
    if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    c.in = in_pipe[1];
    c.out = out_pipe[0];
    return c;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

int finish(Child& c) {
    if (c.in >= 0) close(c.in);
    if (c.out >= 0) close(c.out);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string git_path() { return find_git_executable().value().string(); }

void git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), git_path());
    Child c = spawn(args, dir);
    close(c.in);
    c.in = -1;
    char buf[65536];
    while (read(c.out, buf, sizeof buf) > 0) {}
    if (finish(c) != 0) throw std::runtime_error("git failed in " + dir.string());
}

std::string mark(std::size_t n) { return ":" + std::to_string(n); }

// Streams a generated history into `git fast-import`.
template <class Generate>
void fast_import(const fs::path& dir, Generate generate) {
    fs::create_directories(dir);
    git(dir, {"init", "--quiet", "--initial-branch=main"});
    Child c = spawn({git_path(), "fast-import", "--quiet", "--done"}, dir);
    std::string chunk;
    auto flush = [&](bool force) {
        if (force || chunk.size() > (1u << 20)) {
            write_all(c.in, chunk);
            chunk.clear();
        }
    };
    generate(chunk, flush);
    chunk += "done\n";
    flush(true);
    if (finish(c) != 0) throw std::runtime_error("fast-import failed");
}

void commit_text(std::string& out, std::string_view ref, std::size_t id, long when, std::string_view author,
                 const std::string& message) {
    out += fmt::format("commit {}\nmark :{}\nauthor {} {} +0000\ncommitter Bench Committer <c@example.com> {} +0000\n"
                       "data {}\n{}\n",
                       ref, id, author, when, when, message.size(), message);
}

constexpr std::string_view kAuthor = "Bench Author <author@example.com>";
constexpr std::string_view kSpecial = "Special Person <special@example.com>";
// The branch `feature` forks this many main commits before the tip and has kFeatureCommits.
constexpr std::size_t kFeatureFork = 5000;
constexpr std::size_t kFeatureCommits = 5;

// Commits `feature` from mark `fork`, each changing a file of its own; marks from `first` on.
void add_feature_branch(std::string& out, std::size_t first, std::size_t fork, long when) {
    for (std::size_t k = 0; k < kFeatureCommits; ++k) {
        commit_text(out, "refs/heads/feature", first + k, when + static_cast<long>(k), kAuthor,
                    fmt::format("feature change {}", k + 1));
        if (k == 0) out += "from " + mark(fork) + "\n";
        const std::string text = fmt::format("feature line {}\n", k + 1);
        out += fmt::format("M 100644 inline feature-{}.txt\ndata {}\n{}\n", k + 1, text.size(), text);
    }
}

void generate_linear(const fs::path& dir, std::size_t count) {
    fast_import(dir, [&](std::string& out, auto& flush) {
        for (std::size_t i = 1; i <= count; ++i) {
            commit_text(out, "refs/heads/main", i, 1600000000L + static_cast<long>(i), i % 97 == 0 ? kSpecial : kAuthor,
                        fmt::format("commit {} of the linear history", i));
            if (i == 1) out += "M 100644 inline README\ndata 6\nbench\n";
            else out += "from " + mark(i - 1) + "\n";
            if (i % 100000 == 0) out += fmt::format("\nreset refs/tags/t{}\nfrom :{}\n", i, i);
            out += "\n";
            flush(false);
        }
        add_feature_branch(out, count + 1, count > kFeatureFork ? count - kFeatureFork : 1, 1600000000L + count);
    });
}

// Blocks of three topic commits merged into main; every tenth block merges two topics at once.
void generate_merges(const fs::path& dir, std::size_t count) {
    fast_import(dir, [&](std::string& out, auto& flush) {
        std::size_t n = 0, main_tip = 0, block = 0, fork = 0;
        long when = 1600000000L;
        auto next = [&](std::string_view ref, std::optional<std::size_t> from, const std::vector<std::size_t>& merges) {
            ++n;
            commit_text(out, ref, n, ++when, n % 97 == 0 ? kSpecial : kAuthor, fmt::format("change {} in block {}", n, block));
            if (n == 1) out += "M 100644 inline README\ndata 6\nbench\n";
            if (from) out += "from " + mark(*from) + "\n";
            for (auto m : merges) out += "merge " + mark(m) + "\n";
            out += "\n";
            flush(false);
            return n;
        };
        main_tip = next("refs/heads/main", std::nullopt, {});
        while (n < count) {
            ++block;
            const bool octopus = block % 10 == 0;
            std::vector<std::size_t> tips;
            for (int topic = 0; topic < (octopus ? 2 : 1); ++topic) {
                std::size_t tip = main_tip;
                for (int k = 0; k < 3; ++k) tip = next(fmt::format("refs/heads/topic{}", topic), tip, {});
                tips.push_back(tip);
            }
            main_tip = next("refs/heads/main", main_tip, tips);
            if (block % 5000 == 0) out += fmt::format("reset refs/tags/b{}\nfrom :{}\n\n", block, main_tip);
            if (n + kFeatureFork >= count && !fork) fork = main_tip;
        }
        add_feature_branch(out, n + 1, fork ? fork : main_tip, when + 1);
    });
}

fs::path cache_root() {
    if (const char* c = std::getenv("TESSELLARY_BENCH_CACHE"); c && *c) return c;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return fs::path(x) / "tessellary-bench";
    return fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache" / "tessellary-bench";
}

fs::path cached(const std::string& name, std::size_t count, void (*generate)(const fs::path&, std::size_t)) {
    fs::path dir = cache_root() / fmt::format("{}-v2-{}", name, count);
    if (fs::exists(dir / ".complete")) return dir;
    fs::remove_all(dir);
    auto start = Clock::now();
    fmt::print("generating {} ({} commits) in {} ...\n", name, count, dir.string());
    std::fflush(stdout);
    generate(dir, count);
    git(dir, {"commit-graph", "write", "--reachable"});
    git(dir, {"reset", "--quiet", "--hard"});  // a checked-out main, as a user has it
    std::ofstream(dir / ".complete") << "ok\n";
    fmt::print("  generated in {:.1f} s\n", ms_since(start) / 1000);
    return dir;
}

// Raw git: time to the first `page` records and to the end of output.
struct RawTimes {
    double first_ms = 0, whole_ms = 0;
    std::size_t records = 0;
};

// With `first_page_only` git is stopped once the first page is out.
RawTimes raw_log(const fs::path& dir, const std::string& revisions, std::size_t page, bool first_page_only = false) {
    auto start = Clock::now();
    Child c = spawn({git_path(), "--no-pager", "-c", "core.quotepath=false", "-c", "core.fsmonitor=false", "-c",
                     "log.showSignature=false", "-c", "color.ui=false", "log", "--stdin", "--topo-order", "-z",
                     std::string(kLogFormatArg)},
                    dir);
    (void)fcntl(c.out, F_SETPIPE_SZ, 1 << 20);  // the widest pipe the program uses: git waits as little
    write_all(c.in, revisions);
    close(c.in);
    c.in = -1;
    RawTimes t;
    std::size_t nuls = 0;
    std::vector<char> buf(262144);
    bool first = false;
    while (true) {
        ssize_t n = read(c.out, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nuls += static_cast<std::size_t>(std::count(buf.data(), buf.data() + n, '\0'));
        if (!first && nuls >= page * 7) {
            t.first_ms = ms_since(start);
            first = true;
            if (first_page_only) break;
        }
    }
    finish(c);
    t.whole_ms = ms_since(start);
    if (!first) t.first_ms = t.whole_ms;
    t.records = nuls / 7;
    return t;
}

double raw_run(const fs::path& dir, const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{git_path(), "--no-pager"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto start = Clock::now();
    Child c = spawn(argv, dir);
    write_all(c.in, input);
    close(c.in);
    c.in = -1;
    char buf[65536];
    while (read(c.out, buf, sizeof buf) > 0) {}
    finish(c);
    return ms_since(start);
}

long rss_kib_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// `tessellary --serve` with a data folder of its own; calls its IPC commands over keep-alive HTTP
// as the page does. Its git children inherit our environment (the commit-graph switch).
class Server {
public:
    Server() {
        data_ = fs::temp_directory_path() / fmt::format("tsl-bench-{}", ::getpid());
        fs::create_directories(data_);
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
        child_ = spawn({program().string(), "--serve", "--port", "0"}, fs::current_path());
        close(child_.in);
        child_.in = -1;
        std::string line;
        char c;
        while (read(child_.out, &c, 1) == 1 && c != '\n') line += c;
        const std::string prefix = "Tessellary is serving on http://127.0.0.1:";
        if (!line.starts_with(prefix)) throw std::runtime_error("unexpected first line of the server: " + line);
        const int port = std::stoi(line.substr(prefix.size()));
        key_ = line.substr(line.find("key=") + 4);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
        client_->set_keep_alive(true);
        client_->set_tcp_nodelay(true);  // as a browser sends
        client_->set_read_timeout(600, 0);
    }
    ~Server() {
        client_.reset();
        ::kill(child_.pid, SIGTERM);
        finish(child_);
        std::error_code ignored;
        fs::remove_all(data_, ignored);
    }
    pid_t pid() const { return child_.pid; }

    // The answer's body; throws unless the command succeeded.
    std::string call(const std::string& command, const nlohmann::json& args) {
        auto res = client_->Post("/ipc/" + command, {{"X-Tessellary-Key", key_}}, args.dump(), "application/json");
        if (!res) throw std::runtime_error(command + ": no answer");
        if (res->status != 200) throw std::runtime_error(fmt::format("{}: {} {}", command, res->status, res->body));
        return std::move(res->body);
    }

private:
    static fs::path program() {
        if (const char* p = std::getenv("TESSELLARY_PROGRAM"); p && *p) return p;
        return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tessellary";
    }
    fs::path data_;
    Child child_;
    std::string key_;
    std::unique_ptr<httplib::Client> client_;
};

std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// The page's nextCursor, read from the end of the answer (no full parse: the bench measures the program).
std::optional<std::string> next_cursor(const std::string& body) {
    const std::string_view key = "\"nextCursor\":";
    auto at = body.rfind(key);
    if (at == std::string::npos) throw std::runtime_error("answer without nextCursor");
    std::string_view rest = std::string_view(body).substr(at + key.size());
    if (rest.starts_with("null")) return std::nullopt;
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
}

struct OursTimes {
    double whole_ms = 0;
    std::size_t records = 0, pages = 0;
    long rss_first = 0, rss_mid = 0, rss_max = 0, rss_end = 0;
};

// The whole history page by page through list_commits; `limit` none as the page asks.
OursTimes serve_log(Server& server, const std::string& id, std::optional<std::size_t> limit) {
    OursTimes t;
    auto start = Clock::now();
    auto answer = [&](const std::optional<std::string>& cursor) {
        nlohmann::json args{{"repositoryId", id}, {"cursor", cursor ? nlohmann::json(*cursor) : nlohmann::json()}};
        if (limit) args["limit"] = *limit;
        const std::string body = server.call("list_commits", args);
        t.records += count_of(body, "{\"id\":");
        ++t.pages;
        return next_cursor(body);
    };
    auto cursor = answer(std::nullopt);
    t.rss_first = rss_kib_of(server.pid());
    std::vector<long> samples;
    while (cursor) {
        cursor = answer(cursor);
        long rss = rss_kib_of(server.pid());
        samples.push_back(rss);
        t.rss_max = std::max(t.rss_max, rss);
    }
    t.whole_ms = ms_since(start);
    t.rss_mid = samples.empty() ? t.rss_first : samples[samples.size() / 2];
    t.rss_end = samples.empty() ? t.rss_first : samples.back();
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// First pages and whole walks vary by a tenth or more on this kind of machine: medians of a few
// new listings, raw git and the program in turn.
constexpr std::size_t kFirstPageRuns = 3;
constexpr std::size_t kWholeHistoryRuns = 3;

// The first runs' counts and memory, with the whole walks' medians.
struct WholeHistories {
    RawTimes raw;
    OursTimes ours;
};

WholeHistories whole_history_medians(Server& server, const std::string& id, const fs::path& dir,
                                     const std::string& revisions, std::optional<std::size_t> limit) {
    WholeHistories first;
    std::vector<double> raw_ms, ours_ms;
    for (std::size_t r = 0; r < kWholeHistoryRuns; ++r) {
        const RawTimes raw = raw_log(dir, revisions, limit.value_or(kDefaultHistoryPage));
        const OursTimes ours = serve_log(server, id, limit);
        if (r == 0) first = {raw, ours};
        raw_ms.push_back(raw.whole_ms);
        ours_ms.push_back(ours.whole_ms);
    }
    first.raw.whole_ms = median(raw_ms);
    first.ours.whole_ms = median(ours_ms);
    return first;
}

struct FirstPages {
    double raw_ms = 0, served_ms = 0;
};

FirstPages first_page_medians(Server& server, const std::string& id, const fs::path& dir, const std::string& revisions,
                              std::optional<std::size_t> limit) {
    std::vector<double> raw, served;
    for (std::size_t r = 0; r < kFirstPageRuns; ++r) {
        raw.push_back(raw_log(dir, revisions, limit.value_or(kDefaultHistoryPage), true).first_ms);
        nlohmann::json args{{"repositoryId", id}, {"cursor", nullptr}};
        if (limit) args["limit"] = *limit;
        const auto start = Clock::now();
        server.call("list_commits", args);
        served.push_back(ms_since(start));
    }
    return {median(raw), median(served)};
}

// Previews measured per repository: each run takes tens of milliseconds, and a median of many
// stays put where single process starts vary by milliseconds.
constexpr std::size_t kPreviewRuns = 15;

// The machine's CPU times from /proc/stat: all of them, and the part a virtual machine's host
// took for others (steal). Previews start several git processes at once, so a busy host slows
// them more than the single raw merge-tree.
struct CpuTimes {
    unsigned long long total = 0, steal = 0;
};

CpuTimes cpu_times() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    CpuTimes t;
    unsigned long long value = 0;
    for (int field = 1; field <= 10 && in >> value; ++field) {
        t.total += value;
        if (field == 8) t.steal = value;
    }
    return t;
}

// A merge preview of `feature` into main through preview_operation against raw merge-tree.
void bench_merge_preview(Server& server, const std::string& id, const fs::path& dir, std::size_t repeat) {
    const nlohmann::json args{{"repositoryId", id},
                              {"operation", {{"kind", "merge"}, {"source", "refs/heads/feature"}, {"target", "main"},
                                             {"noFastForward", false}}}};
    std::vector<double> raw, ours;
    std::string confidence;
    const CpuTimes cpu_before = cpu_times();
    for (std::size_t r = 0; r < repeat; ++r) {
        // The program tidies up after an answer (the used sandbox, the next one made ready): let
        // that finish so it never runs beside the raw measurement.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        raw.push_back(raw_run(dir, {"merge-tree", "--write-tree", "main", "feature"}, ""));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto start = Clock::now();
        const auto body = server.call("preview_operation", args);
        ours.push_back(ms_since(start));
        confidence = nlohmann::json::parse(body).value("confidence", "");
    }
    const CpuTimes cpu_after = cpu_times();
    const double busy = static_cast<double>(cpu_after.total - cpu_before.total);
    const double stolen = busy > 0 ? 100.0 * static_cast<double>(cpu_after.steal - cpu_before.steal) / busy : 0;
    const double raw_ms = median(raw), ours_ms = median(ours);
    fmt::print("  merge preview of feature into main ({}): raw merge-tree {:.1f} ms, preview_operation {:.1f} ms "
               "({:.2f}x, +{:.1f} ms; medians of {}; host steal {:.1f}% of CPU time)\n",
               confidence, raw_ms, ours_ms, ours_ms / raw_ms, ours_ms - raw_ms, repeat, stolen);
}

void set_commit_graph(bool enabled) {
    // Every git child, ours and the raw baseline, inherits this.
    setenv("GIT_CONFIG_COUNT", "1", 1);
    setenv("GIT_CONFIG_KEY_0", "core.commitGraph", 1);
    setenv("GIT_CONFIG_VALUE_0", enabled ? "true" : "false", 1);
}

void print_history(const RawTimes& raw, const OursTimes& ours, const FirstPages& first, std::string_view pages) {
    fmt::print("  {}: records raw {} / served {} in {} pages\n", pages, raw.records, ours.records, ours.pages);
    fmt::print("    first page: raw {:.1f} ms, served {:.1f} ms ({:+.1f} ms; medians of {})\n", first.raw_ms,
               first.served_ms, first.served_ms - first.raw_ms, kFirstPageRuns);
    fmt::print("    whole history: raw {:.0f} ms, served {:.0f} ms ({:.2f}x; medians of {})\n", raw.whole_ms,
               ours.whole_ms, ours.whole_ms / raw.whole_ms, kWholeHistoryRuns);
    fmt::print("    program's resident memory: after page 1 {} KiB, mid-way {} KiB, max {} KiB, last page {} KiB\n",
               ours.rss_first, ours.rss_mid, ours.rss_max, ours.rss_end);
    std::fflush(stdout);
}

void bench_repository(const std::string& label, const fs::path& dir, std::size_t repeat_search,
                      bool whole_history_only = false, bool merge_preview_only = false) {
    const std::string revisions = start_revisions_input(list_ref_tips(dir).value()).value();

    for (bool graph : {false, true}) {
        if (whole_history_only && !graph) continue;
        set_commit_graph(graph);
        Server server;
        const std::string id = nlohmann::json::parse(server.call("open_repository", {{"path", dir.string()}}))["id"];
        fmt::print("{} [{}], through --serve\n", label, graph ? "commit-graph" : "no commit-graph");
        raw_log(dir, revisions, kDefaultHistoryPage);  // warms the page cache
        if (merge_preview_only) {
            bench_merge_preview(server, id, dir, kPreviewRuns);
            continue;
        }
        for (std::optional<std::size_t> limit : {std::optional<std::size_t>(), std::optional(kMaxHistoryPage)}) {
            const std::size_t page = limit.value_or(kDefaultHistoryPage);
            const WholeHistories whole = whole_history_medians(server, id, dir, revisions, limit);
            const FirstPages first = first_page_medians(server, id, dir, revisions, limit);
            print_history(whole.raw, whole.ours, first, limit ? fmt::format("pages of {} (the largest)", page)
                                           : fmt::format("pages of {} (as the page asks)", page));
        }
        if (!whole_history_only) bench_merge_preview(server, id, dir, kPreviewRuns);
        std::fflush(stdout);
    }
    if (whole_history_only || merge_preview_only) return;

    AppState state(open_memory_database().value());
    auto opened = open_repository(state, dir.string());
    if (!opened) throw std::runtime_error(format_app_error(opened.error()));
    const std::string id = (*opened)["id"];
    set_commit_graph(true);
    const std::string tip = list_ref_tips(dir).value().front();
    struct Query {
        std::string what, text;
        std::vector<std::vector<std::string>> raw;
    };
    const std::string format(kLogFormatArg);
    auto log_args = [&](const std::string& option) {
        return std::vector<std::string>{"log", "--stdin", "--topo-order", "-z", format, "--regexp-ignore-case",
                                        "--fixed-strings", "--max-count=501", option};
    };
    std::vector<Query> queries = {
        {"abbreviated id", tip.substr(0, 10),
         {{"rev-parse", "--verify", "--quiet", tip.substr(0, 10) + "^{commit}"}, {"log", "-1", "-z", format, tip, "--"},
          log_args("--grep=" + tip.substr(0, 10)), log_args("--author=" + tip.substr(0, 10))}},
        {"rare message text", "commit 12345 of", {log_args("--grep=commit 12345 of"), log_args("--author=commit 12345 of")}},
        {"frequent author", "special person", {log_args("--grep=special person"), log_args("--author=special person")}},
    };
    if (label.starts_with("merge")) {
        queries[1].text = "change 12345 in";
        queries[1].raw = {log_args("--grep=change 12345 in"), log_args("--author=change 12345 in")};
    }
    for (const auto& q : queries) {
        double raw_ms = 0, ours_ms = 0;
        std::size_t found = 0;
        for (std::size_t r = 0; r < repeat_search; ++r) {
            for (const auto& args : q.raw) raw_ms += raw_run(dir, args, args[0] == "log" && args[1] == "--stdin" ? revisions : "");
            auto start = Clock::now();
            auto result = search_commits(state, id, q.text);
            ours_ms += ms_since(start);
            if (!result) throw std::runtime_error(format_app_error(result.error()));
            found = result->commits.size();
        }
        fmt::print("  search {} ({} found): raw git {:.0f} ms, search_commits {:.0f} ms ({:.2f}x)\n", q.what, found,
                   raw_ms / repeat_search, ours_ms / repeat_search, ours_ms / raw_ms);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t commits = 1'000'000;
    bool whole_history_only = false;
    bool merge_preview_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--commits" && i + 1 < argc) commits = std::stoul(argv[++i]);
        if (std::string_view(argv[i]) == "--whole-history-only") whole_history_only = true;
        if (std::string_view(argv[i]) == "--merge-preview-only") merge_preview_only = true;
    }
    try {
        fmt::print("git: {}\n", git_path());
        fs::path linear = cached("linear", commits, generate_linear);
        if (whole_history_only) {
            bench_repository(fmt::format("linear history of {} commits", commits), linear, 0, true);
            return 0;
        }
        fs::path merges = cached("merges", commits / 5, generate_merges);
        bench_repository(fmt::format("linear history of {} commits", commits), linear, 3, false, merge_preview_only);
        bench_repository(fmt::format("merge-heavy history of {} commits", commits / 5), merges, 3, false,
                         merge_preview_only);
    } catch (const std::exception& e) {
        fmt::print(stderr, "bench_history: {}\n", e.what());
        return 1;
    }
    return 0;
}
