#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "core/commands.hpp"
#include "core/storage.hpp"
#include "base/task_pool.hpp"
#include "updates/commands.hpp"

using namespace tsl;
using namespace std::chrono_literals;

namespace {

// Collects the one answer of a call.
struct Answer {
    std::string how;  // "resolve", "error", "text"
    std::string body;
};

class WaitingResponder final : public Responder {
public:
    void resolve(std::string json) override { promise_.set_value({"resolve", std::move(json)}); }
    void reject_error(std::string json) override { promise_.set_value({"error", std::move(json)}); }
    void reject_text(std::string text) override { promise_.set_value({"text", std::move(text)}); }
    std::future<Answer> future() { return promise_.get_future(); }

private:
    std::promise<Answer> promise_;
};

AppContext fresh_context() {
    auto db = open_memory_database();
    EXPECT_TRUE(db.has_value());
    return AppContext{std::make_shared<AppState>(std::move(*db)), std::make_shared<StartupNotices>()};
}

std::vector<CommandSpec> test_table(std::latch* both_running = nullptr) {
    std::vector<CommandSpec> table = shell_commands();
    table.push_back(pool_command("echo_name", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto name = TRY_ARG(a.text("name"));
        auto count = TRY_ARG(a.optional_integer("count"));
        return [name, count](AppState&) -> Result<nlohmann::ordered_json> {
            return nlohmann::ordered_json{{"name", name}, {"count", count.value_or(0)}};
        };
    }));
    table.push_back(pool_command("nothing", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState&) -> Result<nlohmann::ordered_json> { return nullptr; };
    }));
    table.push_back(pool_command("refuse", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState&) -> Result<nlohmann::ordered_json> {
            return fail(ErrorKind::InvalidInput, "Invalid repository path.");
        };
    }));
    table.push_back(pool_command("throwing", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto boom = TRY_ARG(a.boolean("boom"));
        return [boom](AppState&) -> Result<nlohmann::ordered_json> {
            if (boom) throw std::runtime_error("vector index out of range");
            return "fine";
        };
    }));
    table.push_back(task_command("notices_count", [](const CommandArgs& a, const AppContext& context) -> ArgResult<TaskBody> {
        auto boom = TRY_ARG(a.optional_boolean("boom"));
        if (!context.notices) return std::unexpected(Rejection{state_missing_text("notices", a.command())});
        return [notices = context.notices, boom]() -> Result<nlohmann::ordered_json> {
            if (boom.value_or(false)) throw std::runtime_error("task failed");
            return notices->list.lock()->size();
        };
    }));
    table.push_back(pool_command("rendezvous", [both_running](const CommandArgs&) -> ArgResult<PoolBody> {
        return [both_running](AppState&) -> Result<nlohmann::ordered_json> {
            // Each call waits for the other: only calls that run at the same time both finish.
            bool met = both_running && (both_running->arrive_and_wait(), true);
            return met;
        };
    }));
    return table;
}

class Dispatch : public ::testing::Test {
protected:
    Answer call(Dispatcher& d, std::string_view name, nlohmann::json args = nlohmann::json::object()) {
        auto responder = std::make_shared<WaitingResponder>();
        auto answer = responder->future();
        if (!d.invoke_handler(name, args, responder)) return {"not found", command_not_found_text(name)};
        EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
        return answer.get();
    }
    TaskPool pool;
};

}  // namespace

TEST_F(Dispatch, MatchesWholeNamesExactly) {
    Dispatcher d(test_table(), fresh_context(), pool);
    for (const char* name : {"Echo_name", "echo_name ", "", "echo", "echo_name\n", "ECHO_NAME"}) {
        auto a = call(d, name, {{"name", "x"}});
        EXPECT_EQ(a.how, "not found") << name;
        EXPECT_EQ(a.body, std::string("Command ") + name + " not found");
    }
    auto ok = call(d, "echo_name", {{"name", "x"}});
    EXPECT_EQ(ok.how, "resolve");
    EXPECT_EQ(ok.body, R"({"name":"x","count":0})");
}

TEST_F(Dispatch, RefusesMissingAndMalformedArgumentsWithTheShellsTexts) {
    Dispatcher d(test_table(), fresh_context(), pool);
    struct Case {
        nlohmann::json args;
        std::string how, text;
    };
    const Case cases[] = {
        {nlohmann::json::object(), "text", "command echo_name missing required key name"},
        {nlohmann::json::array(), "text", "command echo_name missing required key name"},
        {{{"name", 5}}, "text", "invalid args `name` for command `echo_name`: "},
        {{{"name", "a"}, {"count", "many"}}, "text", "invalid args `count` for command `echo_name`: "},
        {{{"name", "a"}, {"count", nullptr}}, "resolve", R"({"name":"a","count":0})"},
        {{{"name", "a"}, {"count", 3}}, "resolve", R"({"name":"a","count":3})"},
    };
    for (const auto& c : cases) {
        auto a = call(d, "echo_name", c.args);
        EXPECT_EQ(a.how, c.how) << c.args.dump();
        EXPECT_EQ(a.body.substr(0, c.text.size()), c.text) << c.args.dump();
    }
}

TEST_F(Dispatch, AnswersNullForAnEmptyResultAndTheErrorsJsonForAFailure) {
    Dispatcher d(test_table(), fresh_context(), pool);
    EXPECT_EQ(call(d, "nothing").body, "null");
    auto refused = call(d, "refuse");
    EXPECT_EQ(refused.how, "error");
    EXPECT_EQ(refused.body, R"({"kind":"invalidInput","message":"Invalid repository path."})");
}

TEST_F(Dispatch, AThrowingBodyAnswersInternalAndLaterCallsWork) {
    Dispatcher d(test_table(), fresh_context(), pool);
    auto failed = call(d, "throwing", {{"boom", true}});
    ASSERT_EQ(failed.how, "error");
    auto error = nlohmann::json::parse(failed.body);
    EXPECT_EQ(error["kind"], "internal");
    EXPECT_EQ(error["message"], "A background task failed.");
    EXPECT_NE(error["detail"].get<std::string>().find("vector index out of range"), std::string::npos);
    EXPECT_FALSE(error.contains("recovery"));
    EXPECT_EQ(call(d, "throwing", {{"boom", false}}).body, "\"fine\"");
}

TEST_F(Dispatch, RunsConcurrentCallsAtTheSameTime) {
    std::latch both(2);
    Dispatcher d(test_table(&both), fresh_context(), pool);
    auto r1 = std::make_shared<WaitingResponder>();
    auto r2 = std::make_shared<WaitingResponder>();
    auto f1 = r1->future();
    auto f2 = r2->future();
    ASSERT_TRUE(d.invoke_handler("rendezvous", nlohmann::json::object(), r1));
    ASSERT_TRUE(d.invoke_handler("rendezvous", nlohmann::json::object(), r2));
    ASSERT_EQ(f1.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f1.get().body, "true");
    EXPECT_EQ(f2.get().body, "true");
}

TEST_F(Dispatch, TakesTheStartupNoticesOnce) {
    auto context = fresh_context();
    context.notices->list.lock()->push_back("first notice");
    Dispatcher d(test_table(), context, pool);
    EXPECT_EQ(call(d, "take_startup_notices").body, R"(["first notice"])");
    EXPECT_EQ(call(d, "take_startup_notices").body, "[]");
}

TEST_F(Dispatch, GetGitInfoAnswersTheVersionOfTheGitInUse) {
    Dispatcher d(command_table(), fresh_context(), pool);
    auto a = call(d, "get_git_info");
    ASSERT_EQ(a.how, "resolve") << a.body;
    auto info = nlohmann::json::parse(a.body);
    EXPECT_EQ(info["minimumVersion"], "2.31");
    EXPECT_GE(info["version"]["major"].get<int>(), 2);
    EXPECT_FALSE(info["executable"].get<std::string>().empty());
}

TEST(BlockingPool, StartsAWorkerForEveryJobThatWouldOtherwiseWait) {
    TaskPool pool("test-worker", 50ms);
    constexpr int kJobs = 6;
    std::latch all(kJobs);
    std::promise<void> done;
    std::atomic<int> finished{0};
    for (int i = 0; i < kJobs; ++i) {
        pool.submit([&] {
            all.count_down();
            all.wait();  // only returns when every job runs at once
            if (++finished == kJobs) done.set_value();
        });
    }
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    // Idle workers end by themselves.
    for (int i = 0; i < 100 && pool.worker_count() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.worker_count(), 0u);
}

TEST_F(Dispatch, TheTableHoldsEachNameOnceAndARegistryCommandRefusesAMissingKeyBeforeWork) {
    auto table = command_table();
    std::set<std::string> names;
    for (const auto& spec : table) EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_TRUE(names.count("get_git_info") && names.count("take_startup_notices") && names.count("forget_repository"));
    Dispatcher d(std::move(table), fresh_context(), pool);
    auto a = call(d, "forget_repository");
    EXPECT_EQ(a.how, "text");
    EXPECT_EQ(a.body, "command forget_repository missing required key repositoryId");
}

TEST_F(Dispatch, ATaskCommandTakesItsStateObjectsFromTheContextAndAnswersFromAWorker) {
    auto context = fresh_context();
    context.notices->list.lock()->push_back("one");
    Dispatcher d(test_table(), context, pool);
    EXPECT_EQ(call(d, "notices_count").body, "1");
    auto thrown = call(d, "notices_count", {{"boom", true}});
    EXPECT_EQ(thrown.how, "error");
    EXPECT_NE(thrown.body.find("A background task failed."), std::string::npos);
    EXPECT_EQ(call(d, "notices_count", {{"boom", 1}}).how, "text");

    context.notices.reset();
    Dispatcher without(test_table(), context, pool);
    auto missing = call(without, "notices_count");
    EXPECT_EQ(missing.how, "text");
    EXPECT_EQ(missing.body, "state `notices` is not registered for command `notices_count`");
}

TEST_F(Dispatch, TheUpdateCommandsAreInTheTable) {
    auto context = fresh_context();
    context.pending = std::make_shared<PendingUpdate>();
    Dispatcher d(command_table(), context, pool);
    auto settings = call(d, "update_settings");
    EXPECT_EQ(settings.how, "resolve");
    EXPECT_EQ(nlohmann::json::parse(settings.body)["currentVersion"], "0.1.1");
    // This process registered no updater facility.
    EXPECT_EQ(call(d, "check_for_update").body, "state `updater` is not registered for command `check_for_update`");
    EXPECT_EQ(call(d, "install_update").body, "command install_update missing required key version");
}
