#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <latch>
#include <regex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "base/json_writer.hpp"
#include "core/commands.hpp"
#include "repository/history.hpp"
#include "repository/history_commands.hpp"
#include "shell/assets.hpp"
#include "shell/http_transport.hpp"
#include "core/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "base/task_pool.hpp"

using namespace tsl;
using namespace tsl::testing;
using namespace std::chrono_literals;

namespace {

// Raised by the body of count_run on a pool thread and read by the test's thread, hence atomic.
// SetUp sets it back to zero because the tests of one process share it.
std::atomic<int> g_runs{0};

// Puts stub commands beside the shell's and the history commands, so that each kind of outcome can
// be provoked by name. The table keeps the bare pointer `both`, so the latch has to outlive every
// call made through it.
std::vector<CommandSpec> test_table(std::latch* both) {
    std::vector<CommandSpec> table = shell_commands();
    table.push_back(pool_command("count_run", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        // Arguments are read in the outer function, before a body exists. A bad one therefore ends
        // the call without touching g_runs.
        auto name = TRY_ARG(a.optional_text("name"));
        return [name](AppState&) -> Result<nlohmann::ordered_json> {
            ++g_runs;
            // A given name comes back as a JSON string, which lets a test check that its bytes
            // survive the round trip. Without a name the answer is JSON null.
            if (name) return *name;
            return nullptr;
        };
    }));
    table.push_back(pool_command("refuse", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState&) -> Result<nlohmann::ordered_json> {
            return fail(with_detail(make_error(ErrorKind::GitFailed, "Git reported an error."), "fatal: bad"));
        };
    }));
    table.push_back(pool_command("throwing", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto boom = TRY_ARG(a.boolean("boom"));
        return [boom](AppState&) -> Result<nlohmann::ordered_json> {
            // The exception leaves the body instead of travelling in a Result, which is a
            // different path from the one `refuse` takes.
            if (boom) throw std::logic_error("broken invariant");
            return true;
        };
    }));
    for (auto& spec : history_commands()) table.push_back(std::move(spec));
    table.push_back(pool_command("rendezvous", [both](const CommandArgs&) -> ArgResult<PoolBody> {
        return [both](AppState&) -> Result<nlohmann::ordered_json> {
            // Blocks a pool thread until a second call arrives. A latch cannot be reset, so one
            // fixture allows one such pair, and a lone call would never return.
            both->arrive_and_wait();
            return true;
        };
    }));
    return table;
}

class Http : public ::testing::Test {
protected:
    // The order matters: the dispatcher needs the table, context and pool, the transport needs the
    // dispatcher, and the port must be known before any client is made.
    void SetUp() override {
        auto db = open_memory_database();
        ASSERT_TRUE(db.has_value());
        AppContext context{std::make_shared<AppState>(std::move(*db)), std::make_shared<StartupNotices>()};
        // One notice is enough to show that taking the notices empties the list: the first call
        // gets it and the second gets an empty array.
        context.notices->list.lock()->push_back("the one notice");
        dispatcher_.emplace(test_table(&both_), context, pool_);
        // Port 0 leaves the choice to the system, so parallel test runs do not collide. The two
        // folders are the answers that the open dialog command gives, one for each call, before it
        // answers null.
        transport_.emplace(*dispatcher_, ServeOptions{0, {"/first/folder", "/second"}});
        auto port = transport_->bind();
        ASSERT_TRUE(port);
        port_ = *port;
        server_ = std::thread([this] { transport_->run(); });
        g_runs = 0;
    }
    void TearDown() override {
        // The server has to be told to stop before the join, which otherwise waits for a run()
        // that goes on serving. The joinable check covers a SetUp that ended at a failed bind,
        // since TearDown runs then too.
        transport_->stop();
        if (server_.joinable()) server_.join();
    }

    // Each post gets its own client, so threads can post at the same time without sharing a
    // connection. The ten second limit turns a call that hangs into an empty Result.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Headers key_header() { return {{"X-Tessellary-Key", transport_->key()}}; }
    // Empty headers mean "send the right key". A test that wants a request without the key has to
    // pass some other header, which is why X-Other appears below. The name goes into the path as
    // it is, so a case can pass one that is already percent-encoded.
    httplib::Result post(const std::string& name, const std::string& body = "{}", httplib::Headers headers = {}) {
        if (headers.empty()) headers = key_header();
        return client().Post(("/ipc/" + name).c_str(), headers, body, "application/json");
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Members are destroyed from the last to the first: the transport goes before the dispatcher
    // it refers to, then the pool, and the latch goes last because command bodies hold its
    // address.
    std::latch both_{2};
    TaskPool pool_;
    std::optional<Dispatcher> dispatcher_;
    std::optional<HttpTransport> transport_;
    std::thread server_;
    int port_ = 0;
};

// Builds a script source as a content security policy writes it, from the raw bytes of the script.
// The 32 byte digest becomes 44 base64 characters with padding, and the quotes and prefix add 9,
// which gives 53 in all.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length macro counts the closing zero byte, so the buffer can be appended as a C string.
    char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

}  // namespace

TEST_F(Http, AnswersEachKindOfOutcomeWithItsStatus) {
    struct Case {
        std::string name, body;
        int status;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"count_run", R"({"name":"héllo"})", 200, "\"héllo\""},
        {"count_run", "", 200, "null"},
        {"count_run", "{}", 200, "null"},
        {"refuse", "{}", 422, R"({"kind":"gitFailed","message":"Git reported an error.","detail":"fatal: bad"})"},
        {"count_ru", "{}", 400, "Command count_ru not found"},
        {"Count_run", "{}", 400, "Command Count_run not found"},
        {"", "{}", 400, "Command  not found"},
        {"throwing", "{}", 400, "command throwing missing required key boom"},
        {"throwing", R"({"boom":"yes"})", 400, "invalid args `boom` for command `throwing`: "},
        {"count_run", "[1]", 400, "invalid args for command `count_run`: the arguments are not a JSON object"},
        {"count_run", R"({"name":"a","name":"b"})", 400, "invalid args `name` for command `count_run`: duplicate field `name`"},
        {"count_run", R"({"extra":{"kind":1,"kind":2}})", 400, "invalid args `extra` for command `count_run`: duplicate field `kind`"},
        {"list_commits", R"({"repositoryId":"a","limit":1,"repositoryId":"b"})", 400,
         "invalid args `repositoryId` for command `list_commits`: duplicate field `repositoryId`"},
        {"take_startup_notices", "{}", 200, R"(["the one notice"])"},
        {"take_startup_notices", "{}", 200, "[]"},
        {"plugin:dialog|open", "{}", 200, "\"/first/folder\""},
        {"plugin%3Adialog%7Copen", "{}", 200, "\"/second\""},
        {"plugin:dialog|open", "{}", 200, "null"},
        {"plugin:dialog|save", "{}", 400, "Command plugin:dialog|save not allowed"},
    };
    for (const auto& c : cases) {
        auto r = post(c.name, c.body);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << " " << c.body;
        EXPECT_EQ(r->body.substr(0, c.answer.size()), c.answer) << c.name << " " << c.body;
    }
    EXPECT_EQ(g_runs.load(), 3);
}

// What the dispatcher answers a call with, as the text it hands the transport.
class CapturingResponder final : public Responder {
public:
    void resolve(std::string json) override { set(std::move(json)); }
    void reject_error(std::string json) override { set(std::move(json)); }
    void reject_text(std::string text) override { set(std::move(text)); }
    // A promise gives out its future once, so each responder can be waited on a single time.
    std::string wait() { return promise_.get_future().get(); }

private:
    // All three kinds of answer land in the same promise. A second answer to one call would throw
    // std::future_error.
    void set(std::string text) { promise_.set_value(std::move(text)); }
    std::promise<std::string> promise_;
};

// Asks the same question twice, once straight from the dispatcher and once over HTTP, and compares
// the two texts.
TEST_F(Http, APageOfFiveThousandCommitsGoesOutAsTheDispatcherWroteIt) {
    TempDir tmp;
    TestRepo repo(tmp.path() / "r");
    // One commit more than the limit of 5000, so the page is full and a further page remains for
    // the cursor to point at.
    repo.fast_import(fast_import_linear_history(5001));
    // Registers the repository in the state that the running server uses too, so the id is valid
    // for both calls.
    const std::string id = open_in_registry(*dispatcher_->context().state, repo.dir());
    const nlohmann::json args = {{"repositoryId", id}, {"limit", 5000}};

    auto responder = std::make_shared<CapturingResponder>();
    ASSERT_TRUE(dispatcher_->invoke_handler("list_commits", args, responder));
    // The body runs on the pool, so the answer may arrive after invoke_handler has returned.
    const std::string written = responder->wait();
    auto r = post("list_commits", args.dump());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(r->has_header("Content-Encoding"));
    // Each listing has its own cursor; apart from that the bytes are the dispatcher's.
    const std::regex listing(R"("nextCursor":"[0-9a-f]{32}:)");
    // Just the 32 hex digits and the colon are replaced; what follows them in the cursor is still
    // compared. EXPECT_TRUE on the comparison keeps a failure short, where EXPECT_EQ would print
    // both pages.
    EXPECT_TRUE(std::regex_replace(r->body, listing, "@") == std::regex_replace(written, listing, "@"))
        << "the transport changed the answer's bytes";
    // The text is the one the value's own serialisation gives.
    const auto page = nlohmann::ordered_json::parse(r->body);
    ASSERT_EQ(page["commits"].size(), 5000u);
    EXPECT_EQ(page["commits"][0]["subject"], "commit 5001");
    // Writing the parsed page again must give the same bytes. This needs ordered_json, because
    // plain json sorts its keys.
    EXPECT_TRUE(json_text(page) == r->body);
}

TEST_F(Http, HostileBodiesAreRefusedWithATextAndTheServerGoesOn) {
    // About 2 MiB of brackets: small enough to pass the 16 MiB limit on bodies and so reach the
    // check on nesting, yet deep enough to exhaust the stack of a parser that recurses per level.
    const std::string deep = R"({"name": )" + std::string(1u << 20, '[') + std::string(1u << 20, ']') + "}";
    auto nested = post("count_run", deep);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->status, 400);
    EXPECT_EQ(nested->body, "invalid args for command `count_run`: the value nests deeper than 32 levels");
    EXPECT_EQ(nested->get_header_value("Content-Type"), "text/plain; charset=utf-8");

    const std::string huge = R"({"name": ")" + std::string(17u << 20, 'x') + R"("})";
    auto large = post("count_run", huge);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
    EXPECT_EQ(large->body, "The request is too large: a call's body holds at most 16 MiB.");
    EXPECT_EQ(large->get_header_value("Content-Type").rfind("text/plain", 0), 0u);

    // Without the key the answer is still 413 and not 401, so the size limit takes effect before
    // the key is judged.
    auto unkeyed = post("count_run", huge, {{"X-Other", "1"}});
    ASSERT_TRUE(unkeyed);
    EXPECT_EQ(unkeyed->status, 413);

    EXPECT_EQ(g_runs.load(), 0);
    // A large but permitted name is still served after the refusals. The answer is the 1048576
    // characters plus the two quotes around them.
    auto fine = post("count_run", R"({"name": ")" + std::string(1u << 20, 'y') + R"("})");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    EXPECT_EQ(fine->body.size(), (1u << 20) + 2);
}

// An exception in a body is answered like an ordinary command error, with a fixed message in place
// of the exception's own text. The second call shows that the pool still works afterwards.
TEST_F(Http, ThrowingBodyAnswersInternalAndTheServerGoesOn) {
    auto r = post("throwing", R"({"boom":true})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    auto error = nlohmann::json::parse(r->body);
    EXPECT_EQ(error["kind"], "internal");
    EXPECT_EQ(error["message"], "A background task failed.");
    auto again = post("throwing", R"({"boom":false})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "true");
}

// Both calls wait in the same latch of two. A transport that handled one call at a time would
// leave the first waiting for a second that cannot start, and its string would stay empty once the
// client gave up.
TEST_F(Http, ConcurrentCallsAreNotSerialised) {
    std::string first, second;
    std::thread a([&] {
        if (auto r = post("rendezvous")) first = r->body;
    });
    std::thread b([&] {
        if (auto r = post("rendezvous")) second = r->body;
    });
    a.join();
    b.join();
    EXPECT_EQ(first, "true");
    EXPECT_EQ(second, "true");
}

TEST_F(Http, RunsNothingWithoutTheKeyOrForAForeignHostOrOrigin) {
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const std::string port = std::to_string(port_);
    // A missing or wrong key gives 401, and the right key from a wrong place gives 403. The longer
    // key begins with the real one, so comparing a prefix would not be enough. The host must match
    // in its port as well as its name.
    const std::vector<Case> cases = {
        {{{"X-Other", "1"}}, 401},
        {{{"X-Tessellary-Key", std::string(64, '0')}}, 401},
        {{{"X-Tessellary-Key", transport_->key() + "0"}}, 401},
        {{{"X-Tessellary-Key", transport_->key()}, {"Host", "attacker.example:" + port}}, 403},
        {{{"X-Tessellary-Key", transport_->key()}, {"Host", "127.0.0.1:1"}}, 403},
        {{{"X-Tessellary-Key", transport_->key()}, {"Origin", "http://attacker.example"}}, 403},
        {{{"X-Tessellary-Key", transport_->key()}, {"Origin", "null"}}, 403},
    };
    for (const auto& c : cases) {
        auto r = post("count_run", "{}", c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
    }
    // The status alone would not prove that the command was held back; the counter does.
    EXPECT_EQ(g_runs.load(), 0);
    auto own = post("count_run", "{}", {{"X-Tessellary-Key", transport_->key()}, {"Origin", origin()}});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    auto by_name = post("count_run", "{}", {{"X-Tessellary-Key", transport_->key()}, {"Host", "localhost:" + port}});
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->status, 200);
}

TEST_F(Http, ServesThePageOnlyWithTheKeyUnderThePolicyWithTheBridgesNonce) {
    auto c = client();
    // No key parameter, an empty one, and a wrong one as long as a real key.
    for (const std::string& path : std::vector<std::string>{"/", "/?key=", "/?key=" + std::string(64, 'a')}) {
        auto r = c.Get(path.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << path;
    }
    auto r = c.Get(("/?key=" + transport_->key()).c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    std::string policy = r->get_header_value("Content-Security-Policy");
    std::smatch nonce;
    // The match holds iterators into r->body, so that response has to stay alive and unchanged
    // while the nonce is used.
    ASSERT_TRUE(std::regex_search(r->body, nonce, std::regex("<script nonce=\"([A-Za-z0-9+/=]+)\">")));
    std::string scripts;
    for (auto source : script_hash_sources()) scripts += " " + std::string(source);
    const std::string p = std::to_string(port_);
    // The whole policy is compared, so an added, missing or reordered source fails the test. The
    // hash sources stand in the order in which script_hash_sources gives them.
    EXPECT_EQ(policy, "default-src 'self'; script-src 'self'" + scripts + " 'nonce-" + nonce[1].str() +
                          "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
                          "connect-src http://127.0.0.1:" + p + " http://localhost:" + p);
    EXPECT_NE(r->body.find(transport_->key()), std::string::npos);
    EXPECT_NE(r->body.find("<div id=\"root\">"), std::string::npos);
    // A second load gets a fresh nonce.
    auto again = c.Get(("/?key=" + transport_->key()).c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body.find(nonce[1].str()), std::string::npos);
}

TEST_F(Http, ServesEveryAssetWithoutKeyAndItsHashSourcesMatchTheScripts) {
    auto c = client();
    std::vector<std::string> expected_sources;
    for (const auto& asset : embedded_assets()) {
        // The index page is served only with the key, as the test above shows.
        if (asset.path == "/index.html") continue;
        auto r = c.Get(std::string(asset.path).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << asset.path;
        EXPECT_EQ(r->get_header_value("Content-Type"), asset.content_type);
        // The asset is stored encoded but must arrive decoded, and the hashes below are taken over
        // these decoded bytes.
        EXPECT_EQ(r->body.size(), asset.decoded_size);
        if (asset.path.ends_with(".js")) expected_sources.push_back(sha256_source(r->body));
    }
    // The vectors are compared element by element, so this also requires the stored sources to be
    // in sorted order.
    std::sort(expected_sources.begin(), expected_sources.end());
    std::vector<std::string> stored(script_hash_sources().begin(), script_hash_sources().end());
    // Without this check, two empty lists would count as a match.
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored, expected_sources);
    for (const auto& s : stored) EXPECT_EQ(s.size(), 53u);
    auto missing = c.Get("/assets/nothing-here.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(Http, SendsEmittedEventsToListeners) {
    auto c = client();
    std::string received;
    std::atomic<bool> done{false};
    // The listener keeps its request open, so it needs a thread of its own while this one emits.
    std::thread listener([&] {
        c.Get(("/events?key=" + transport_->key()).c_str(), [&](const char* data, size_t n) {
            received.append(data, n);
            // A blank line ends an event. The pieces can be cut anywhere, so the search covers
            // everything received so far, and returning false ends the request.
            if (received.find("\n\n") != std::string::npos) {
                done = true;
                return false;
            }
            return true;
        });
    });
    // The test cannot see when the listener has connected, so it repeats the event every 10 ms
    // until one has arrived, for about two seconds at most.
    for (int i = 0; i < 200 && !done; ++i) {
        transport_->emit("update-progress", {{"downloaded", 10}});
        std::this_thread::sleep_for(10ms);
    }
    listener.join();
    // Several events may have arrived, so the text is cut after the first one. Reading it without
    // a lock is fine because the listener has been joined.
    EXPECT_EQ(received.substr(0, received.find("\n\n") + 2), "event: update-progress\ndata: {\"downloaded\":10}\n\n");
    auto refused = client().Get("/events?key=nope");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
}

// The real program: one line on standard output, the same data folder rules, its own name for the
// system's tools, stops on SIGTERM.
TEST(ServeProgram, PrintsOneLineServesTheNoticeOnceIsNamedTessellaryAndStopsOnSigterm) {
    TempDir data;
    write_file(data / "dev.tessellary.app" / "app.sqlite3", std::string(4096, '\x17'));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        execl(TESSELLARY_PROGRAM, TESSELLARY_PROGRAM, "--serve", "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(Tessellary is serving on http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]{64}))")))
        << line;
    EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/comm"), "tessellary\n") << "ps and pgrep find it by name";
    httplib::Client c("127.0.0.1", std::stoi(m[1]));
    httplib::Headers key{{"X-Tessellary-Key", m[2].str()}};
    auto first = c.Post("/ipc/take_startup_notices", key, "", "application/json");
    auto second = c.Post("/ipc/take_startup_notices", key, "", "application/json");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(nlohmann::json::parse(first->body), nlohmann::json::array({kDamagedDatabaseNotice}));
    EXPECT_EQ(second->body, "[]");
    auto info = c.Post("/ipc/get_git_info", key, "{}", "application/json");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string rest;
    while (read(out[0], &ch, 1) == 1) rest += ch;
    EXPECT_EQ(rest, "");
    close(out[0]);
    EXPECT_TRUE(std::filesystem::exists(data / "dev.tessellary.app" / "app.sqlite3"));
}

// The notices follow the program's real link line: every library it loads by name comes from a
// package that the notices list with its licence, and the C++ library compiled in is named too.
TEST(ThirdPartyNotices, NameTheLibrariesCompiledInAndEveryLibraryTheProgramLinks) {
    const EmbeddedAsset* asset = find_asset("/third-party-notices.txt");
    ASSERT_NE(asset, nullptr);
    const std::string notices = decode_asset(*asset).value();
    // The positions of the three headings serve as section borders: an entry between `linked` and
    // `npm` belongs to the system libraries.
    const auto compiled = notices.find("C++ libraries compiled into the program");
    const auto linked = notices.find("System libraries the program links");
    const auto npm = notices.find("npm packages (the user interface)");
    ASSERT_NE(compiled, std::string::npos);
    ASSERT_NE(linked, std::string::npos);
    ASSERT_NE(npm, std::string::npos);
    EXPECT_NE(notices.find("nlohmann-json3 (nlohmann-json3-dev) "), std::string::npos);
    // This library is named in the section on compiled code, so its entry has to come before the
    // heading of the linked libraries.
    EXPECT_LT(notices.find("nlohmann-json3 ("), linked);

    TempDir tmp;
    const auto dynamic = run_program({"readelf", "-d", TESSELLARY_PROGRAM}, tmp.path());
    ASSERT_EQ(dynamic.status, 0) << dynamic.err;
    // Captures the name in brackets: a line ending in "Shared library: [libcurl.so.4]" gives
    // libcurl.so.4.
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::vector<std::string> libraries;
    for (std::sregex_iterator it(dynamic.out.begin(), dynamic.out.end(), needed), end; it != end; ++it) {
        libraries.push_back((*it)[1]);
    }
    // A pattern that matched nothing would let the loop below pass without checking anything.
    ASSERT_GE(libraries.size(), 8u);
    for (const auto& soname : libraries) {
        const auto owner = run_program({"dpkg-query", "-S", "*/" + soname}, tmp.path());
        ASSERT_EQ(owner.status, 0) << soname;
        // The answer starts with the package's name, so "libcurl4:amd64: /usr/lib/..." is cut to
        // "libcurl4". A comma ends the name when several packages own the file.
        const std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
        const auto entry = notices.find(" (" + package + ") ", linked);
        EXPECT_TRUE(entry != std::string::npos && entry < npm) << soname << " of " << package << " is not in the notices";
        // EXPECT_TRUE does not stop the test, and without an entry there is no place to look for a
        // licence from.
        if (entry == std::string::npos) continue;
        // The marker is 12 characters long, counting its newline and spaces, so the licence's own
        // text starts at licence + 12.
        const auto licence = notices.find("\n  Licence: ", entry);
        EXPECT_TRUE(licence != std::string::npos && notices.compare(licence + 12, 7, "UNKNOWN") != 0) << package;
    }
    for (const char* name : {"webkit2gtk (", "gtk+3.0 (", "libsecret (", "curl (", "sqlite3 (", "libsodium (", "brotli (",
                             "cpp-httplib (", "fmtlib ("}) {
        // The newline ties the name to the start of a line, so "curl (" is not found inside a
        // longer name such as "libcurl (".
        EXPECT_NE(notices.find(std::string("\n") + name, linked), std::string::npos) << name;
    }
}
