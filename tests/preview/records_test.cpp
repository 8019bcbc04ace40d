// Preview records and the preview store: JSON forms, reading the operation, the store's limits.
#include <gtest/gtest.h>

#include "preview/records.hpp"
#include "preview/store.hpp"
#include "core/storage.hpp"

using namespace tsl;
using namespace std::chrono_literals;

namespace {

// Everything not set here keeps its default. The store tests depend on just the two ids, and the
// operation is there so that the preview can be written as JSON.
Preview preview_with(std::string id, std::string repository_id) {
    Preview preview;
    preview.id = std::move(id);
    preview.repository_id = std::move(repository_id);
    preview.operation = MergeOperation{"refs/heads/topic", "main", false};
    return preview;
}

}  // namespace

// Two conventions meet here. Absent values of the preview itself are written as null, so their
// keys are present, while oldPath, replaces and a conflict's commit vanish when unset. Whole
// strings are compared, so the order of keys counts too.
TEST(PreviewRecords, AbsentValuesAreNullWhileOptionalKeysAreLeftOut) {
    Preview preview = preview_with("p1", "r1");
    preview.snapshot_id = "0123456789abcdef";
    preview.title = "Merge topic into main";
    preview.affected_refs = {"refs/heads/main"};
    EXPECT_EQ(preview_to_json(preview).dump(),
              R"({"id":"p1","repositoryId":"r1","snapshotId":"0123456789abcdef",)"
              R"("operation":{"kind":"merge","source":"refs/heads/topic","target":"main","noFastForward":false},)"
              R"("title":"Merge topic into main","confidence":"structural","affectedRefs":["refs/heads/main"],)"
              R"("mergeBase":null,"rewrittenCommits":[],"dropped":[],"proposedGraph":null,"changedFiles":null,)"
              R"("changedFilesTotal":null,"resultTree":null,"conflicts":null,"mayRequireNonFastForwardPush":null,)"
              R"("switchesBranch":false,"warnings":[],"blockers":[],"executable":false})");

    // An optional that holds an empty list is written as [], which a reader can tell apart from
    // the null written above when no list was set.
    preview.conflicts.emplace();
    // The new path comes first and the old one second, so {"b", "a", "R"} means a was renamed to
    // b.
    preview.changed_files = std::vector<PreviewFileChange>{{"b", "a", "R"}, {"c", std::nullopt, "M"}};
    ProposedGraph graph;
    graph.created.push_back({"preview:0", {"abc"}, "s", "A", ProposedCommitState::Conflicted, std::nullopt});
    // A proposed commit may name another proposed one as its parent, here preview:0, or a real id
    // as the first one does with abc.
    graph.created.push_back({"preview:1", {"preview:0"}, "t", "B", ProposedCommitState::Pending, "def"});
    graph.ref_moves.push_back({"refs/heads/main", "abc", "preview:1"});
    preview.proposed_graph = graph;
    const auto json = preview_to_json(preview);
    EXPECT_EQ(json["conflicts"].dump(), "[]");
    EXPECT_EQ(json["changedFiles"].dump(), R"([{"path":"b","oldPath":"a","status":"R"},{"path":"c","status":"M"}])");
    EXPECT_EQ(json["proposedGraph"].dump(),
              R"({"commits":[],"created":[{"id":"preview:0","parents":["abc"],"subject":"s","author":"A","state":"conflicted"},)"
              R"({"id":"preview:1","parents":["preview:0"],"subject":"t","author":"B","state":"pending","replaces":"def"}],)"
              R"("refMoves":[{"name":"refs/heads/main","from":"abc","to":"preview:1"}],"abandoned":[],"truncated":false})");
    EXPECT_EQ(preview_conflict_to_json({{"f"}, "content", "m", std::nullopt}).dump(),
              R"({"paths":["f"],"kind":"content","message":"m"})");
    EXPECT_EQ(preview_conflict_to_json({{}, "unknown", "m", "abc"}).dump(),
              R"({"paths":[],"kind":"unknown","message":"m","commit":"abc"})");
}

// A readable operation is written back and compared as text, which checks the reader and the
// writer together. A refusal is compared word for word.
TEST(PreviewRecords, ReadsEachKindAndRefusesWhatDoesNotFit) {
    using Json = nlohmann::json;
    struct Case {
        Json input;
        std::string expected;  // the operation written back, or "!" + the refusal
    };
    // The first row carries an unknown key, which is ignored. Json sorts its keys, so branch comes
    // before kind in the rebase row, yet the written form starts with kind. An empty commits list
    // is accepted at this stage, while a wrong type inside the list is refused.
    const std::vector<Case> cases = {
        {{{"kind", "merge"}, {"source", "refs/heads/a"}, {"target", "main"}, {"noFastForward", true}, {"extra", 1}},
         R"({"kind":"merge","source":"refs/heads/a","target":"main","noFastForward":true})"},
        {{{"onto", "refs/tags/v1"}, {"branch", "topic"}, {"kind", "rebase"}},
         R"({"kind":"rebase","branch":"topic","onto":"refs/tags/v1"})"},
        {{{"kind", "cherryPick"}, {"commits", Json::array()}, {"target", "main"}},
         R"({"kind":"cherryPick","commits":[],"target":"main"})"},
        {{{"kind", "squash"}, {"branch", "main"}, {"base", "abc"}, {"message", "m"}},
         R"({"kind":"squash","branch":"main","base":"abc","message":"m"})"},
        {{{"kind", "squash"}, {"branch", "main"}, {"base", "abc"}}, "!missing field `message`"},
        {{{"kind", "revert"}}, "!unknown variant `revert`, expected one of `merge`, `rebase`, `cherryPick`, `squash`"},
        {{{"source", "x"}}, "!missing field `kind`"},
        {{{"kind", "merge"}, {"source", "x"}, {"target", "main"}, {"noFastForward", "no"}},
         "!invalid type: string \"no\", expected a boolean"},
        {{{"kind", "cherryPick"}, {"commits", Json::array({1})}, {"target", "main"}},
         "!invalid type: integer `1`, expected a string"},
        {Json("merge"), "!invalid type: string \"merge\", expected internally tagged enum GitOperation"},
    };
    for (const auto& c : cases) {
        auto read = read_git_operation(c.input);
        // A leading "!" marks an expected refusal. It cannot clash with a written operation, since
        // those start with a brace.
        if (c.expected.starts_with('!')) {
            ASSERT_FALSE(read) << c.input.dump();
            EXPECT_EQ(read.error(), c.expected.substr(1));
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(git_operation_to_json(*read).dump(), c.expected);
        }
    }
}

// Seventeen previews go in and the limit is sixteen, so p0 is pushed out. Taking p5 then leaves
// fifteen, with p1 at the front.
TEST(PreviewStore, KeepsSixteenAndTakesEachOnceForItsOwnRepository) {
    AppState state(open_memory_database().value());
    const auto t0 = PreviewClock::now();
    // The previews are one second apart, and at t0 + 20s even p0 is only 20 seconds old. Its
    // absence therefore comes from the limit on their number and not from age.
    for (int i = 0; i < 17; ++i) store_preview_at(state, preview_with("p" + std::to_string(i), "r"), t0 + i * 1s);
    EXPECT_EQ(state.previews.lock()->size(), 16u);
    auto evicted = take_stored_preview_at(state, "p0", "r", t0 + 20s);
    ASSERT_FALSE(evicted);
    // An evicted preview gives the same error as one made stale by a change in the repository, so
    // a caller handles both in one way.
    EXPECT_EQ(evicted.error(), stale_preview_error());
    EXPECT_EQ(error_to_json(evicted.error()).dump(),
              R"({"kind":"stalePreview","message":"The repository changed after this preview was made, so nothing was run.",)"
              R"("recovery":["Look at the updated preview before running it."]})");

    // Asking on behalf of another repository fails without using the preview up: the next call
    // still finds p5 under its own repository.
    EXPECT_FALSE(take_stored_preview_at(state, "p5", "other", t0 + 20s));
    auto taken = take_stored_preview_at(state, "p5", "r", t0 + 20s);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, "p5");
    // A successful take removes the entry, so a preview cannot be run twice.
    EXPECT_FALSE(take_stored_preview_at(state, "p5", "r", t0 + 20s));
    EXPECT_EQ(state.previews.lock()->size(), 15u);
    EXPECT_EQ(state.previews.lock()->front()->preview.id, "p1");
}

// The limit is exclusive: at 1799.999 seconds a preview can still be taken, and at exactly 1800 it
// is gone. Two entries with the same time are needed because the first successful take uses one
// up.
TEST(PreviewStore, APreviewAgesOutAtEighteenHundredSeconds) {
    AppState state(open_memory_database().value());
    const auto t0 = PreviewClock::now();
    // Stored first but with the latest time, so the order of storing and the order of times
    // differ. At t0 + 1800s its age works out as minus 1800 seconds.
    store_preview_at(state, preview_with("future", "r"), t0 + 3600s);
    store_preview_at(state, preview_with("young", "r"), t0);
    store_preview_at(state, preview_with("old", "r"), t0);
    EXPECT_TRUE(take_stored_preview_at(state, "young", "r", t0 + 1799s + 999ms));
    EXPECT_FALSE(take_stored_preview_at(state, "old", "r", t0 + 1800s));
    // Stored "after" the reading: its age is unknown, so it stays.
    EXPECT_TRUE(take_stored_preview_at(state, "future", "r", t0 + 1800s));
}
