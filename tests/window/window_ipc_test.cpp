// The window transport end to end: the real window and web view (under Xvfb), the injected
// bridge, the script-message handler and the dispatcher, driven by scripts run in the page.
#include <gtest/gtest.h>

#include <thread>

#include <latch>
#include <stdexcept>

#include "app/command_table.hpp"
#include "base/json_writer.hpp"
#include "core/commands.hpp"
#include "shell/window.hpp"
#include "core/storage.hpp"
#include "base/task_pool.hpp"

using namespace tsl;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// A latch counts down once and cannot be reset, so the two "rendezvous" calls of one test use it
// up. Another test that needs a meeting point must have its own latch.
std::latch g_both(2);

// A history-sized answer written as JSON text: 5,000 records.
std::string big_answer_text() {
    // The quotation mark, the newline and the two-byte é in each subject make the answer depend on
    // correct escaping and UTF-8 handling. The id letter cycles through a to f, so record 7 gets
    // forty times "b".
    JsonWriter w;
    w.begin_array();
    for (int i = 0; i < 5000; ++i) {
        w.begin_object();
        w.key("id");
        w.string(std::string(40, static_cast<char>('a' + i % 6)));
        w.key("subject");
        w.string("commit \"" + std::to_string(i) + "\" é\n");
        w.key("time");
        w.number(1700000000 + i);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

// The outer lambda checks the arguments and hands back the body that does the work, so a bad
// argument is refused before there is a body to run.
std::vector<CommandSpec> test_table() {
    std::vector<CommandSpec> table = shell_commands();
    table.push_back(pool_command("echo_name", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto name = TRY_ARG(a.text("name"));
        // The name is captured by value because the body is returned and runs after the outer
        // lambda's locals are gone.
        return [name](AppState&) -> Result<nlohmann::ordered_json> { return name; };
    }));
    table.push_back(pool_command("nothing", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState&) -> Result<nlohmann::ordered_json> { return nullptr; };
    }));
    table.push_back(pool_command("refuse", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState&) -> Result<nlohmann::ordered_json> {
            return fail(ErrorKind::InvalidInput, "Invalid repository path.", {"Choose another folder."});
        };
    }));
    table.push_back(pool_command("throwing", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto boom = TRY_ARG(a.boolean("boom"));
        return [boom](AppState&) -> Result<nlohmann::ordered_json> {
            if (boom) throw std::runtime_error("broken invariant");
            return "fine";
        };
    }));
    table.push_back(pool_command("big_answer", [](const CommandArgs&) -> ArgResult<PoolBody> {
        // This body hands over finished JSON text instead of a JSON value, which takes the answer
        // through the other form of CommandResult.
        return [](AppState&) -> Result<CommandResult> { return JsonText{big_answer_text()}; };
    }));
    table.push_back(pool_command("rendezvous", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState&) -> Result<nlohmann::ordered_json> {
            // The first caller blocks its worker here until the second arrives. If calls ran one
            // after another, the first would never return and the page script would run into its
            // 20 s limit.
            g_both.arrive_and_wait();
            return true;
        };
    }));
    return table;
}

class Window : public ::testing::Test {
protected:
    // This runs once for the suite, so all tests share one window and one page, and globals set by
    // one test remain for the next. The order matters: the display comes before the window, the
    // dispatcher before the page that calls it, and loading must finish before a test runs a
    // script.
    static void SetUpTestSuite() {
        ASSERT_TRUE(window::open_display()) << "no display: run under xvfb-run";
        auto db = open_memory_database();
        ASSERT_TRUE(db.has_value());
        AppContext context{std::make_shared<AppState>(std::move(*db)), std::make_shared<StartupNotices>()};
        pool_ = new TaskPool();
        dispatcher_ = new Dispatcher(test_table(), context, *pool_);
        window::create(build_generated_context());
        window::show_and_load(dispatcher_);
        ASSERT_TRUE(window::wait_until_loaded(20s));
    }

    // The body is run as an async function, so it may use await and must return its result. A
    // failed or timed-out script records a failure without stopping the test and yields null, so
    // the caller's own comparison normally fails as well.
    static json in_page(const std::string& body) {
        auto text = window::run_in_page(body, 20s);
        EXPECT_TRUE(text.has_value()) << body;
        return text ? json::parse(*text) : json();
    }

    static TaskPool* pool_;
    static Dispatcher* dispatcher_;
};
TaskPool* Window::pool_ = nullptr;
Dispatcher* Window::dispatcher_ = nullptr;

// Invokes each [name, args] pair in turn; each answer is {ok: value} or {rejected: reason}.
std::string calls(const json& list) {
    // The dumped list doubles as a JavaScript literal. Awaiting inside the loop keeps answer i
    // matched to call i, and the catch lets the remaining calls run after a rejection.
    return "const out = []; for (const [name, args] of " + list.dump() +
           ") { try { out.push({ok: await window.__TESSELLARY__.invoke(name, args)}); }"
           " catch (e) { out.push({rejected: e}); } } return out;";
}

}  // namespace

TEST_F(Window, TheBridgeAnswersResultsErrorsAndTheShellsRefusals) {
    // json::array is spelled out because a braced list of pairs that start with a string would
    // otherwise become an object, losing the order and the repeated names.
    json answers = in_page(calls(json::array({
        {"echo_name", {{"name", "héllo"}}},
        {"Echo_name", {{"name", "x"}}},
        {"echo_name ", {{"name", "x"}}},
        {"", json::object()},
        {"nothing", json::object()},
        {"echo_name", json::object()},
        {"echo_name", {{"name", 5}}},
        {"refuse", json::object()},
        {"plugin:dialog|save", json::object()},
    })));
    ASSERT_EQ(answers.size(), 9u);
    EXPECT_EQ(answers[0], json({{"ok", "héllo"}}));
    EXPECT_EQ(answers[1], json({{"rejected", "Command Echo_name not found"}}));
    // Names are matched exactly, without trimming or case folding. The trailing blank of the name
    // is kept, hence two spaces before "not".
    EXPECT_EQ(answers[2], json({{"rejected", "Command echo_name  not found"}}));
    EXPECT_EQ(answers[3], json({{"rejected", "Command  not found"}}));
    EXPECT_EQ(answers[4], json({{"ok", nullptr}}));
    EXPECT_EQ(answers[5], json({{"rejected", "command echo_name missing required key name"}}));
    // The prefix alone is compared, which leaves the wording of the type error free to change.
    EXPECT_TRUE(answers[6]["rejected"].get<std::string>().starts_with("invalid args `name` for command `echo_name`: "));
    EXPECT_EQ(answers[7], json({{"rejected", {{"kind", "invalidInput"}, {"message", "Invalid repository path."},
                                               {"recovery", {"Choose another folder."}}}}}));
    EXPECT_EQ(answers[8], json({{"rejected", "Command plugin:dialog|save not allowed"}}));
}

TEST_F(Window, ArgumentsNestedTooDeepAreRefusedAndALargeAnswerArrivesWhole) {
    // Forty wrappings exceed the limit of 32. The value is also not a string, yet the depth is
    // what gets reported, so that check comes before the type check.
    json deep = in_page("let v = 'x'; for (let i = 0; i < 40; i++) v = [v];"
                        " try { await window.__TESSELLARY__.invoke('echo_name', {name: v}); return 'accepted'; }"
                        " catch (e) { return e; }");
    EXPECT_EQ(deep, "invalid args for command `echo_name`: the value nests deeper than 32 levels");
    // The page turns the answer into a string itself, so the result is JSON inside JSON: in_page
    // parses the outer layer and the comparison below parses the inner one.
    json big = in_page("return JSON.stringify(await window.__TESSELLARY__.invoke('big_answer'));");
    ASSERT_TRUE(big.is_string());
    // The page's value is the answer's (the web view may order an object's members its own way).
    EXPECT_TRUE(json::parse(big.get<std::string>()) == json::parse(big_answer_text()));
}

TEST_F(Window, AThrowingBodyAnswersInternalAndLaterCallsWork) {
    json answers = in_page(calls(json::array({{"throwing", {{"boom", true}}}, {"throwing", {{"boom", false}}}})));
    ASSERT_EQ(answers.size(), 2u);
    // The exception's own text, "broken invariant", does not reach the page; a general message
    // takes its place.
    EXPECT_EQ(answers[0]["rejected"]["kind"], "internal");
    EXPECT_EQ(answers[0]["rejected"]["message"], "A background task failed.");
    EXPECT_EQ(answers[1], json({{"ok", "fine"}}));
}

TEST_F(Window, ConcurrentCallsAreNotSerialised) {
    // Promise.all receives both calls already started. Awaiting the first before starting the
    // second would leave it stuck at the latch.
    json both = in_page("return await Promise.all([window.__TESSELLARY__.invoke('rendezvous', {}),"
                        " window.__TESSELLARY__.invoke('rendezvous')]);");
    EXPECT_EQ(both, json({true, true}));
}

TEST_F(Window, EventsReachListenersUntilTheyUnlisten) {
    // The list and the unlisten function are stored on window because each in_page call is a
    // separate script whose local variables are gone afterwards.
    in_page("window.__got = []; window.__stop = await window.__TESSELLARY__.listen('progress',"
            " (p) => window.__got.push(p)); return true;");
    window::emit("progress", R"({"step":1})");
    window::emit("other", R"({"step":2})");
    EXPECT_EQ(in_page("await new Promise((r) => setTimeout(r, 50)); return window.__got;"), json::array({{{"step", 1}}}));
    in_page("window.__stop(); return true;");
    window::emit("progress", R"({"step":3})");
    // The pause gives a wrongly delivered event time to show up; without it the count could still
    // be 1 merely because nothing had arrived yet.
    EXPECT_EQ(in_page("await new Promise((r) => setTimeout(r, 50)); return window.__got.length;"), 1);
}

TEST_F(Window, TheCoresEventSinkDeliversEventsEmittedOnAWorkerThread) {
    in_page("window.__progress = []; await window.__TESSELLARY__.listen('update-progress',"
            " (p) => window.__progress.push(p)); return true;");
    auto sink = window::event_sink();
    // Joining before the page is queried ensures that both events have been emitted, and keeps the
    // captured reference to sink valid while the thread runs.
    std::thread([&] {
        sink->emit("update-progress", {{"downloaded", 5}, {"total", nullptr}});
        sink->emit("update-progress", {{"downloaded", 9}, {"total", nullptr}});
    }).join();
    EXPECT_EQ(in_page("await new Promise((r) => setTimeout(r, 50)); return window.__progress;"),
              json::array({{{"downloaded", 5}, {"total", nullptr}}, {{"downloaded", 9}, {"total", nullptr}}}));
}

TEST_F(Window, ThePolicyBlocksInlineScriptsAndAllowsDataImages) {
    // The violation listener is added before the script element, so the block is not missed. The
    // image promise resolves on error too, so a refused image gives false instead of a timeout.
    json outcome = in_page(R"JS(
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__inline = true;';
        document.body.append(s);
        const img = new Image();
        const loaded = new Promise((r) => { img.onload = () => r(true); img.onerror = () => r(false); });
        img.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';
        const image = await loaded;
        await new Promise((r) => setTimeout(r, 50));
        return {inline: window.__inline === true, image, violations, origin: location.origin};
    )JS");
    EXPECT_EQ(outcome["inline"], false);
    EXPECT_EQ(outcome["image"], true);
    // Exactly one entry also shows that loading the data image raised no violation.
    EXPECT_EQ(outcome["violations"], json::array({"script-src-elem"}));
    EXPECT_EQ(outcome["origin"], "tessellary://app");
}
