/*
 * Drives the repository commands by name with JSON arguments, against real git repositories built
 * in temporary folders. A test that needs a repository registers it with open_repository on the
 * AppState inside Opened and passes the returned id as repositoryId in later calls. The tests keep
 * three outcomes apart: a result, an error from a command that ran, and a rejection of arguments
 * that do not fit the command. Exact JSON text is compared where the order and presence of keys
 * matter.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "repository/registry.hpp"
#include "core/storage.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Pairs a fresh state on an in-memory database with the command table, so nothing registered or
// trusted in one test reaches another.
struct Opened {
    AppState state{open_memory_database().value()};
    std::vector<CommandSpec> table = command_table();

    // Returns the raw answer, for tests that expect an error or a rejection.
    CommandAnswer call(std::string_view name, const nlohmann::json& args) { return call_command(table, state, name, args); }

    Json ok(std::string_view name, const nlohmann::json& args) { return expect_result(call(name, args), name); }
};

}  // namespace

TEST(RepositoryCommands, ReadStateRefsFingerprintAndProgramsFromJson) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string head = repo.commit_file("a.txt", "1\n", "one");
    repo.write("a.txt", "2\n");
    repo.git({"tag", "v1"});
    // Git ignores a hook file that is not executable, so the next call is needed for a hook that
    // would really run.
    write_file(repo.dir() / ".git/hooks/pre-push", "#!/bin/sh\n");
    set_executable(repo.dir() / ".git/hooks/pre-push");
    Opened app;
    const std::string id = open_repository(app.state, repo.dir().string()).value()["id"];
    const nlohmann::json args{{"repositoryId", id}};

    const Json state = app.ok("get_repository_state", args);
    // The whole text is compared, so an extra, missing or reordered key fails too. The new content
    // of a.txt was never staged, hence index unmodified and worktree modified.
    EXPECT_EQ(state.dump(), R"({"head":{"kind":"branch","refName":"refs/heads/main","shortName":"main","target":")" + head +
                                R"("},"operation":null,"isShallow":false,"isBare":false,"status":{"entries":[{"path":{"display":"a.txt"},)"
                                R"("kind":"tracked","index":"unmodified","worktree":"modified","isSubmodule":false}],"upstream":null}})");

    const Json refs = app.ok("list_refs", args);
    ASSERT_EQ(refs["refs"].size(), 2u);
    EXPECT_EQ(refs["refs"][1]["name"], "refs/tags/v1");
    EXPECT_EQ(refs["worktrees"][0]["isCurrent"], true);
    EXPECT_EQ(refs["revision"].get<std::string>().size(), 16u);

    const Json fingerprint = app.ok("get_repository_fingerprint", args);
    ASSERT_TRUE(fingerprint.is_string());
    EXPECT_EQ(fingerprint.get<std::string>().size(), 16u);
    // Nothing changed between the two reads, so a fingerprint that depended on the clock or on the
    // call itself would fail here.
    EXPECT_EQ(app.ok("get_repository_fingerprint", args), fingerprint);

    EXPECT_EQ(app.ok("get_repository_programs", args).dump(),
              R"([{"source":"hook","name":"pre-push","purpose":"Runs when you push"}])");
}

TEST(RepositoryCommands, ErrorsAndRejections) {
    Opened app;
    for (const char* name : {"get_repository_state", "list_refs", "get_repository_fingerprint", "get_repository_programs"}) {
        // This state has no repositories registered, so a well-formed id still ends in an error
        // and not a rejection.
        auto unknown = app.call(name, {{"repositoryId", std::string(32, 'a')}});
        ASSERT_TRUE(unknown.error) << name;
        EXPECT_EQ(unknown.error->kind, ErrorKind::RepositoryNotFound) << name;
        auto missing = app.call(name, nlohmann::json::object());
        ASSERT_TRUE(missing.rejection) << name;
        EXPECT_EQ(*missing.rejection, std::string("command ") + name + " missing required key repositoryId");
    }
    auto wrong = app.call("set_repository_trust", {{"repositoryId", "x"}, {"trusted", "yes"}});
    ASSERT_TRUE(wrong.rejection);
    // rfind with position 0 is a starts-with test; the rest of the message is left open. The wrong
    // type is reported before the id "x" is looked up.
    EXPECT_EQ(wrong.rejection->rfind("invalid args `trusted` for command `set_repository_trust`", 0), 0u) << *wrong.rejection;
    auto unknown = app.call("set_repository_trust", {{"repositoryId", std::string(32, 'a')}, {"trusted", true}});
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(*unknown.error, make_error(ErrorKind::RepositoryNotFound, "Unknown repository."));
}

TEST(RepositoryCommands, TrustDecisionSwitchesTheRepositorysFiltersBackOn) {
    TempDir dir;
    TestRepo repo(dir / "r");
    // The clean filter touches this file, so its existence tells whether git ran the filter.
    const fs::path marker = dir / "clean-ran";
    repo.git({"config", "filter.evil.clean", "touch '" + marker.string() + "'; cat"});
    repo.write(".gitattributes", "*.txt filter=evil\n");
    repo.git({"add", ".gitattributes"});
    repo.commit_file("a.txt", "one\n", "base");
    // Staging a.txt during setup may run the filter, so the marker is cleared before anything is
    // measured.
    fs::remove(marker);
    Opened app;
    const std::string id = open_repository(app.state, repo.dir().string()).value()["id"];

    // "one\n" and "two\n" are both four bytes, so git cannot settle the comparison by size, and
    // the missing marker means the filter was held back.
    repo.write("a.txt", "two\n");
    app.ok("get_repository_state", {{"repositoryId", id}});
    EXPECT_FALSE(fs::exists(marker)) << "an untrusted repository's clean filter ran";
    // The filter is listed while the repository is still untrusted.
    EXPECT_EQ(app.ok("get_repository_programs", {{"repositoryId", id}})[0]["name"], "filter.evil.clean");

    EXPECT_TRUE(app.ok("set_repository_trust", {{"repositoryId", id}, {"trusted", true}}).is_null());
    repo.write("a.txt", "six\n");  // the same size, so git must read the content through the filter
    app.ok("get_repository_state", {{"repositoryId", id}});
    EXPECT_TRUE(fs::exists(marker));
}

TEST(RepositoryCommands, StateOfBareShallowUnbornDetachedAndStoppedRepositories) {
    TempDir dir;
    TestRepo origin(dir / "origin");
    const std::string first = origin.commit_file("f.txt", "base\n", "one");
    origin.commit_file("f.txt", "base\nmore\n", "two");
    TestRepo::clone(origin, dir / "bare.git", {"--bare"});
    TestRepo::clone(origin, dir / "shallow", {"--depth=1"});
    TestRepo unborn(dir / "unborn");
    TestRepo detached = TestRepo::clone(origin, dir / "detached");
    // Checks out the older commit, so the detached target differs from the tip of main.
    detached.git({"checkout", "--quiet", "--detach", first});
    TestRepo stopped(dir / "stopped");
    stopped.commit_file("f.txt", "base\n", "base");
    stopped.make_conflicting_branch("topic", "f.txt", "ours\n", "theirs\n");
    // This merge is meant to stop on a conflict, which makes git exit with a non-zero status and
    // leave the merge in progress.
    stopped.git_result({"merge", "topic"});

    Opened app;
    auto state_of = [&](const fs::path& folder) {
        const std::string id = open_repository(app.state, folder.string()).value()["id"];
        return app.ok("get_repository_state", {{"repositoryId", id}});
    };
    const Json bare = state_of(dir / "bare.git");
    EXPECT_EQ(bare["isBare"], true);
    // Without a working tree the status is null, not an empty list, while the head still names its
    // branch.
    EXPECT_TRUE(bare["status"].is_null());
    EXPECT_EQ(bare["head"]["shortName"], "main");
    EXPECT_EQ(state_of(dir / "shallow")["isShallow"], true);
    // HEAD names a branch that has no commit yet, so only the target is null.
    EXPECT_EQ(state_of(dir / "unborn")["head"].dump(),
              R"({"kind":"branch","refName":"refs/heads/main","shortName":"main","target":null})");
    EXPECT_EQ(state_of(dir / "detached")["head"].dump(), R"({"kind":"detached","target":")" + first + R"("})");
    const Json merge = state_of(dir / "stopped");
    EXPECT_EQ(merge["operation"], "merge");
    // UU is git's status code for a path that both sides modified.
    EXPECT_EQ(merge["status"]["entries"][0]["conflict"], "UU");
}
