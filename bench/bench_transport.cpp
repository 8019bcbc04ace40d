// Benchmark of the loopback transport of `tessellary --serve` (the real program, spawned here).
// 1. Resident memory under hostile bodies: the program's VmRSS at rest, then after bursts of
//    deeply nested and of wide bodies, each sent on a fresh connection (one at a time, and
//    eight at once), measured right after each burst and again a moment later.
// 2. A page of 5,000 commits: the round trip through the program, and, on a plain loopback
//    server answering the same text, the round trip when the answer is copied into the response
//    (as the transport used to) against moved; plus the cost of the envelope text the window's
//    bridge used to build around an answer.
// Usage: bench_transport [--rounds N]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "git/exec.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tsl;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Works on its own copy, so the caller's samples keep their order. The list must not be empty.
// With an even count the upper of the two middle values is returned: 4 samples give index 2, the
// third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A number of /proc/PID/status ("VmRSS:" in KiB, "Threads:").
long status_number(pid_t pid, std::string_view name) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line)) {
        // The name passed in includes its colon, so the number is parsed from just behind it;
        // strtol skips the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
        if (line.starts_with(name)) return std::strtol(line.c_str() + name.size(), nullptr, 10);
    }
    // Reached when no line has that name, and also when the process is gone and its status file
    // does not open.
    return -1;
}

long rss_kib(pid_t pid) { return status_number(pid, "VmRSS:"); }

// `tessellary --serve` with its own data folder; stopped with SIGTERM when it goes.
class Program {
public:
    explicit Program(const fs::path& data_home) {
        int out[2];
        if (pipe(out)) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, which is how its first
        // line reaches this process.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The benchmark's own data folder goes in first and an inherited XDG_DATA_HOME is dropped
        // below, so the child sees exactly one value and stays away from the user's real data.
        std::vector<std::string> env{"XDG_DATA_HOME=" + data_home.string()};
        for (char** e = environ; *e; ++e) {
            if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        // These are pointers into the strings of env, so they are gathered only once env has
        // stopped growing; a reallocation would leave them dangling.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = TESSELLARY_PROGRAM, serve = "--serve";
        char* argv[] = {program.data(), serve.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end still open, the read loop below would never see end of file
        // if the program exited before printing a full line.
        close(out[1]);
        std::string line;
        // Reading one byte at a time blocks until the program has printed its first line and takes
        // nothing beyond the newline.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        std::smatch m;
        // Group 1 is the port and group 2 the key that call() sends as a header. The whole line
        // has to match, so any other first line ends the run with that line in the error.
        static const std::regex serving(R"(^Tessellary is serving on http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]{64})$)");
        if (!std::regex_match(line, m, serving)) throw std::runtime_error("unexpected first line: " + line);
        port_ = std::stoi(m[1]);
        key_ = m[2];
    }
    ~Program() {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting for the exit matters as well as reaping: main deletes the data folder after this
        // destructor has run, and the program must no longer be writing there.
        waitpid(pid_, &status, 0);
    }

    pid_t pid() const { return pid_; }

    // One call on a fresh connection.
    httplib::Result call(const std::string& name, const std::string& body) const {
        // A client per call gives each request its own connection and lets several threads call
        // the same Program at once, since they only read port_ and key_.
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        client.set_write_timeout(60, 0);
        return client.Post(("/ipc/" + name).c_str(), {{"X-Tessellary-Key", key_}}, body, "application/json");
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string key_;
};

// Each level costs two bytes, one "[" and one "]", so 1,048,576 bytes give 524,288 levels. The
// object around them adds 18 bytes on top of the requested size.
std::string deep_body(std::size_t bytes) {
    const std::size_t levels = bytes / 2;
    return R"({"repositoryId": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// One flat array of zeros. Each step adds two bytes to a 19-byte start, so a request for 1,048,576
// stops at 1,048,577 and the closing "]}" makes it 1,048,579.
std::string wide_body(std::size_t bytes) {
    std::string body = R"({"repositoryId": [0)";
    while (body.size() < bytes) body += ",0";
    return body + "]}";
}

// Only answers with status 400 count as refused. A failed connection or another status lowers the
// printed number, so it should equal the count named in the label.
void burst(const Program& program, const std::string& label, const std::string& body, int count, bool at_once) {
    const auto start = Clock::now();
    int refused = 0;
    if (at_once) {
        std::vector<std::future<bool>> calls;
        for (int i = 0; i < count; ++i) {
            // launch::async is what makes the requests overlap; the default policy may defer each
            // one until get(), which would run them one after another.
            calls.push_back(std::async(std::launch::async, [&] {
                auto r = program.call("list_commits", body);
                return r && r->status == 400;
            }));
        }
        for (auto& c : calls) refused += c.get();
    } else {
        for (int i = 0; i < count; ++i) {
            auto r = program.call("list_commits", body);
            refused += r && r->status == 400;
        }
    }
    const double took = ms_since(start);
    const long right_after = rss_kib(program.pid());
    // The elapsed time and the first reading are already taken, so this pause affects only the
    // second reading, which shows whether memory is given back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fmt::print("  {:<44} {:>3} refused in {:>7.1f} ms; resident {:>7.1f} MiB right after, {:>7.1f} MiB 0.5 s later\n",
               label, refused, took, right_after / 1024.0, rss_kib(program.pid()) / 1024.0);
}

void bench_hostile_bodies(const fs::path& data_home) {
    Program program(data_home);
    // A first request is made before the reading at rest, so that what it leaves in memory is not
    // charged to the bursts. Its answer is not looked at.
    program.call("get_git_info", "{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fmt::print("Resident memory of --serve under hostile bodies (each on a fresh connection)\n");
    fmt::print("  {:<44} resident {:>7.1f} MiB, {} threads\n", "at rest", rss_kib(program.pid()) / 1024.0,
               status_number(program.pid(), "Threads:"));
    // All four bursts hit the same process, so each reading includes whatever the earlier bursts
    // left behind.
    burst(program, "12 deeply nested 1 MB bodies, one by one", deep_body(1u << 20), 12, false);
    burst(program, "8 deeply nested 5 MB bodies at once", deep_body(5u << 20), 8, true);
    burst(program, "8 wide 5 MB bodies at once", wide_body(5u << 20), 8, true);
    burst(program, "12 wide 1 MB bodies, one by one", wide_body(1u << 20), 12, false);
}

// Writes a linear history as one fast-import stream, which needs a single git process instead of
// one per commit. Commit i carries mark :i and a time one second after its predecessor.
void fast_import_history(const fs::path& dir, std::size_t count) {
    fs::create_directories(dir);
    if (!run_git_checked(GitCommand::in(dir).args_from({"init", "--quiet", "--initial-branch=main"}))) {
        throw std::runtime_error("git init failed");
    }
    std::string stream;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string message = fmt::format("commit {} of the benchmark's history", i);
        // The data lines announce lengths in bytes, which must match what follows exactly: the
        // message of commit 1 is 35 bytes long.
        stream += fmt::format("commit refs/heads/main\nmark :{}\nauthor Bench Author <bench@example.com> {} +0000\n"
                              "committer Bench Author <bench@example.com> {} +0000\ndata {}\n{}\n",
                              i, 1704067200 + i, 1704067200 + i, message.size(), message);
        // The first commit has no parent and so no "from" line. For the others it must stand
        // between the message and the file changes.
        if (i > 1) stream += fmt::format("from :{}\n", i - 1);
        // Seven file names are reused in turn, so the tree stays small while each commit still
        // changes something: commit 8 rewrites file1.txt, which commit 1 created, with "8".
        stream += fmt::format("M 644 inline file{}.txt\ndata {}\n{}\n\n", i % 7, std::to_string(i).size(), i);
    }
    GitCommand import = GitCommand::in(dir).args_from({"fast-import", "--quiet"});
    import.stdin_bytes = std::move(stream);
    import.timeout = std::chrono::minutes(5);
    if (!run_git_checked(std::move(import))) throw std::runtime_error("git fast-import failed");
}

// The round trip of the same answer text from a plain loopback server, copied into the
// response or moved into it.
double plain_server_round_trip(const std::string& text, bool copy, int rounds) {
    httplib::Server server;
    server.Post("/answer", [&](const httplib::Request&, httplib::Response& res) {
        // Both variants pay for this copy, so their difference comes from the step after it.
        std::string answer = text;  // the dispatcher's text, as the responder hands it over
        if (copy) {
            res.set_content(answer, "application/json; charset=utf-8");
        } else {
            // Filling the body directly bypasses set_content, so the content type has to be set by
            // hand.
            res.body = std::move(answer);
            res.set_header("Content-Type", "application/json; charset=utf-8");
        }
    });
    // Binding before the thread starts makes the port known here; the loop below then holds the
    // client back until the server is running.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httplib::Client client("127.0.0.1", port);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        auto r = client.Post("/answer", "{}", "application/json");
        if (!r || r->body.size() != text.size()) throw std::runtime_error("plain server answered wrongly");
        times.push_back(ms_since(start));
    }
    // Stopping makes listen_after_bind return, without which the join would wait for ever.
    server.stop();
    serving.join();
    return median(times);
}

void bench_page_answer(const fs::path& work, int rounds) {
    const fs::path repo = work / "history";
    // One commit more than the limit of 5,000 asked for below, so the page is full and history
    // remains beyond it.
    fast_import_history(repo, 5001);
    Program program(work / "data-page");
    auto opened = program.call("open_repository", nlohmann::json{{"path", repo.string()}}.dump());
    if (!opened || opened->status != 200) throw std::runtime_error("open_repository failed");
    const std::string id = nlohmann::json::parse(opened->body)["id"];
    const std::string args = nlohmann::json{{"repositoryId", id}, {"limit", 5000}}.dump();

    std::string page;
    std::vector<double> round_trips;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        auto r = program.call("list_commits", args);
        // The time is taken before the answer is checked, so only the call itself is measured.
        round_trips.push_back(ms_since(start));
        if (!r || r->status != 200) throw std::runtime_error("list_commits failed");
        // The last round's page is kept as the text for the plain server and the envelope below.
        page = std::move(r->body);
    }
    fmt::print("A page of 5,000 commits ({:.2f} MB of JSON), median of {} rounds\n", page.size() / 1e6, rounds);
    fmt::print("  {:<58} {:>8.2f} ms\n", "round trip through --serve (fresh connection)", median(round_trips));
    const double copied = plain_server_round_trip(page, true, rounds);
    const double moved = plain_server_round_trip(page, false, rounds);
    fmt::print("  {:<58} {:>8.2f} ms\n", "plain loopback server, answer copied into the response", copied);
    fmt::print("  {:<58} {:>8.2f} ms  ({:+.2f} ms)\n", "plain loopback server, answer moved into the response", moved,
               moved - copied);
    std::vector<double> envelopes;
    std::size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        // Joining the pieces copies the whole page into a new string, 7 bytes longer than the
        // page; that copy is the cost measured.
        std::string envelope = "{\"ok\":" + page + "}";
        envelopes.push_back(ms_since(start));
        bytes = envelope.size();
    }
    fmt::print("  {:<58} {:>8.3f} ms  (no longer built; {} bytes)\n", "window bridge's former envelope text",
               median(envelopes), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    // The loop stops one short of the end, so a final "--rounds" without a value is ignored. Text
    // that is not a number counts as 0 and is raised to 1, which keeps median from getting an
    // empty list.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    // A writable array, because mkdtemp replaces the X's in place with the name it created.
    char pattern[] = "/tmp/tsl-bench-transport-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    try {
        bench_hostile_bodies(work / "data-hostile");
        bench_page_answer(work, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_transport: %s\n", e.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
