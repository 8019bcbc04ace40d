#include <gtest/gtest.h>

#include "operations/activity.hpp"
#include "operations/commands.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using nlohmann::ordered_json;

namespace {

ActivityEntry entry_at(const std::string& repository_id, std::int64_t started_at, std::string id) {
    ActivityEntry entry;
    entry.id = std::move(id);
    entry.repository_id = repository_id;
    entry.kind = "commit";
    entry.summary = "Committed: x";
    entry.started_at = started_at;
    entry.finished_at = started_at + 5;
    return entry;
}

class ActivityLog : public ::testing::Test {
protected:
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id = open_in_registry(*state, repo.dir());

    CommandAnswer list(ordered_json args) {
        args["repositoryId"] = id;
        return call_command(operations_commands(), *state, "list_activity", args);
    }
};

}  // namespace

TEST_F(ActivityLog, RowsListNewestFirstWithEveryField) {
    ActivityEntry failed = entry_at(id, 2000, "b");
    failed.kind = "deleteBranch";
    failed.summary = "Deleted branch topic";
    failed.outcome = ActivityOutcome::Failed;
    failed.message = "The branch was not deleted.";
    failed.ref_changes = {RefChange{"HEAD", "refs/heads/main", "abc"},
                          RefChange{"refs/heads/new", std::nullopt, "def"},
                          RefChange{"refs/heads/old \"q\"\n", "123", std::nullopt}};
    failed.checkpoint_id = "c0ffee";
    ASSERT_TRUE(record_activity(state->database, entry_at(id, 1000, "a")).has_value());
    ASSERT_TRUE(record_activity(state->database, failed).has_value());
    ASSERT_TRUE(record_activity(state->database, entry_at(id, 2000, "c")).has_value());  // same time, later

    auto answer = list(ordered_json::object());
    ASSERT_TRUE(answer.result) << (answer.error ? format_app_error(*answer.error) : *answer.rejection);
    ASSERT_EQ(answer.result->size(), 3u);
    EXPECT_EQ((*answer.result)[0]["id"], "c");
    EXPECT_EQ((*answer.result)[2]["id"], "a");
    EXPECT_EQ((*answer.result)[1].dump(),
              "{\"id\":\"b\",\"repositoryId\":\"" + id +
                  "\",\"kind\":\"deleteBranch\",\"summary\":\"Deleted branch topic\",\"startedAt\":2000,"
                  "\"finishedAt\":2005,\"outcome\":\"failed\",\"message\":\"The branch was not deleted.\","
                  "\"refChanges\":[{\"name\":\"HEAD\",\"before\":\"refs/heads/main\",\"after\":\"abc\"},"
                  "{\"name\":\"refs/heads/new\",\"before\":null,\"after\":\"def\"},"
                  "{\"name\":\"refs/heads/old \\\"q\\\"\\n\",\"before\":\"123\",\"after\":null}],"
                  "\"checkpointId\":\"c0ffee\"}");
    EXPECT_EQ((*answer.result)[0]["message"], nullptr);
    EXPECT_EQ((*answer.result)[0]["refChanges"], ordered_json::array());
    EXPECT_EQ((*answer.result)[0]["checkpointId"], nullptr);

    // The column holds the compact array, members in order.
    auto db = state->database.lock();
    auto rows = db->query("SELECT ref_changes FROM activity WHERE id = 'b'");
    EXPECT_EQ(std::get<std::string>(rows->at(0).at(0)),
              "[{\"name\":\"HEAD\",\"before\":\"refs/heads/main\",\"after\":\"abc\"},"
              "{\"name\":\"refs/heads/new\",\"before\":null,\"after\":\"def\"},"
              "{\"name\":\"refs/heads/old \\\"q\\\"\\n\",\"before\":\"123\",\"after\":null}]");
}

TEST_F(ActivityLog, KeepsTheNewest500PerRepositoryAndLimitsListing) {
    const std::string other = "another-repository";
    ASSERT_TRUE(record_activity(state->database, entry_at(other, 1, "other-row")).has_value());
    // Row 0 is the oldest; rows 1..500 share one time, so only insertion order tells them apart.
    ASSERT_TRUE(record_activity(state->database, entry_at(id, 10, "row-0")).has_value());
    for (int i = 1; i <= 500; ++i) {
        ASSERT_TRUE(record_activity(state->database, entry_at(id, 20, "row-" + std::to_string(i))).has_value());
    }
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity WHERE repository_id = ?1", {id}), 500);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity WHERE id = 'row-0'"), 0);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity WHERE repository_id = ?1", {other}), 1);

    // One more row at the shared time: the newest stays, the oldest of the tie goes.
    ASSERT_TRUE(record_activity(state->database, entry_at(id, 20, "row-501")).has_value());
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity WHERE id = 'row-501'"), 1);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM activity WHERE id = 'row-1'"), 0);

    struct Case {
        ordered_json limit;
        std::size_t expected;
    };
    for (const auto& c : {Case{nullptr, 200}, Case{0, 1}, Case{7, 7}, Case{10000, 500}}) {
        ordered_json args = ordered_json::object();
        if (!c.limit.is_null()) args["limit"] = c.limit;
        auto answer = list(args);
        ASSERT_TRUE(answer.result) << c.limit.dump();
        EXPECT_EQ(answer.result->size(), c.expected) << c.limit.dump();
        EXPECT_EQ((*answer.result)[0]["id"], "row-501");
    }
    ordered_json null_limit = ordered_json::object();
    null_limit["limit"] = nullptr;
    EXPECT_EQ(list(null_limit).result->size(), 200u);
}

TEST_F(ActivityLog, RefusesBadLimitsAndUnknownRepositories) {
    for (const ordered_json& limit : {ordered_json(-1), ordered_json(1.5), ordered_json("3")}) {
        ordered_json args = ordered_json::object();
        args["limit"] = limit;
        auto answer = list(args);
        EXPECT_TRUE(answer.rejection) << limit.dump();
    }
    auto unknown = call_command(operations_commands(), *state, "list_activity", {{"repositoryId", "nope"}});
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind, ErrorKind::RepositoryNotFound);
}

TEST_F(ActivityLog, DamagedRowsListWithoutChangesAndUnknownOutcomesAsFailed) {
    {
        auto db = state->database.lock();
        ASSERT_TRUE(db->execute("INSERT INTO activity VALUES ('x', ?1, 'push', 's', 5, 6, 'weird', NULL, 'not json', NULL)",
                                {id})
                        .has_value());
    }
    auto answer = list(ordered_json::object());
    ASSERT_TRUE(answer.result);
    EXPECT_EQ((*answer.result)[0]["outcome"], "failed");
    EXPECT_EQ((*answer.result)[0]["refChanges"], ordered_json::array());
}

TEST(ActivityRefChanges, ParsesBothStoredFormsAndRefusesOthers) {
    auto parsed = parse_ref_changes_json(R"( [{"name":"a","after":"1","extra":5}, ["b", null, "2"]] )");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, (std::vector<RefChange>{{"a", std::nullopt, "1"}, {"b", std::nullopt, "2"}}));

    std::string deep = std::string(129, '[') + std::string(129, ']');
    std::string shallow = "[" + std::string(126, '[') + std::string(126, ']') + "]";
    for (std::string bad : {std::string("{}"), std::string("[] x"), std::string("[{\"before\":\"1\"}]"),
                            std::string("[[\"a\",\"b\"]]"), std::string("[{\"name\":1}]"),
                            std::string("[{\"name\":\"a\",\"after\":2}]"), std::string("[5]"), deep}) {
        EXPECT_FALSE(parse_ref_changes_json(bad).has_value()) << bad.substr(0, 40);
    }
    // Deep but within the limit: well-formed JSON, just not changes.
    EXPECT_EQ(parse_ref_changes_json(shallow).error().find("recursion"), std::string::npos);
}
