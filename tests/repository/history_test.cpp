/*
 * Drives the paged commit listing through its command table against real Git repositories, and
 * feeds hand-made bytes straight to the record parser and the page writer. A first call without a
 * cursor starts a listing, and each answer's nextCursor goes into the next call until it comes
 * back null. Between calls an unfinished listing stays in state.history_listings together with its
 * git child, so several tests look into that table and probe the child's pid. A cursor works once
 * and in order, which is why the order of calls inside a test matters.
 */
#include "repository/history.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "git/exec.hpp"
#include "base/json_writer.hpp"
#include "repository/history_commands.hpp"
#include "repository/registry.hpp"
#include "core/storage.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

namespace tsl {
namespace {

using testing::TempDir;
using testing::TestRepo;
using Json = nlohmann::ordered_json;

// Members are destroyed in reverse order, so the state and any listing it still holds go before
// tmp, the folder their repositories live in.
class History : public ::testing::Test {
protected:
    TempDir tmp;
    AppState state{open_memory_database().value()};
    std::vector<CommandSpec> table = history_commands();

    std::string open(const TestRepo& repo) { return open_repository(state, repo.dir().string()).value()["id"]; }

    // Hands back the raw answer, so tests of failures can look at its error. Cursor and limit are
    // sent as explicit JSON nulls when not given, not left out.
    testing::CommandAnswer page(const std::string& id, Json cursor = nullptr, Json limit = nullptr) {
        return testing::call_command(table, state, "list_commits",
                                     {{"repositoryId", id}, {"cursor", cursor}, {"limit", limit}});
    }
    // For calls that must succeed. A failure is recorded without ending the test, and the empty
    // last page returned in its place has a null nextCursor, so a loop over pages still ends.
    Json ok(const std::string& id, Json cursor = nullptr, Json limit = nullptr) {
        auto a = page(id, std::move(cursor), std::move(limit));
        if (!a.result) {
            ADD_FAILURE() << (a.error ? format_app_error(*a.error) : *a.rejection);
            return Json{{"commits", Json::array()}, {"nextCursor", nullptr}};
        }
        return *a.result;
    }
    // Every page of a listing; the subjects in order.
    std::vector<std::string> all_subjects(const std::string& id, Json limit, std::size_t* pages = nullptr) {
        std::vector<std::string> subjects;
        Json cursor = nullptr;
        std::size_t n = 0;
        do {
            Json p = ok(id, cursor, limit);
            ++n;
            for (const auto& c : p["commits"]) subjects.push_back(c["subject"]);
            cursor = p["nextCursor"];
            // Stops a listing whose cursor never turns null from looping for ever.
            if (n > 20000) break;
        } while (!cursor.is_null());
        if (pages) *pages = n;
        return subjects;
    }
    // The lock lasts for this one expression, so it is released before the next command needs the
    // table.
    std::size_t listings() { return state.history_listings.lock()->size(); }
};

TEST_F(History, EmptyRepositoryHasOneEmptyPageAndNoListing) {
    TestRepo repo(tmp / "r");
    Json p = ok(open(repo));
    // Comparing the dumped text pins the key order too. A repository without commits is a success
    // with an empty page, not an error.
    EXPECT_EQ(p.dump(), R"({"commits":[],"nextCursor":null})");
    EXPECT_EQ(listings(), 0u);
}

TEST_F(History, PagesFromStartToEndAtEachLimit) {
    TestRepo repo(tmp / "r");
    repo.fast_import(testing::fast_import_linear_history(5003));
    const std::string id = open(repo);

    struct Case {
        Json limit;
        std::size_t pages;
    };
    // The page counts show how limits are treated. 5003 commits in 6 pages means a default of at
    // most 1000 per page. A limit of 10000 still takes 2 pages, so large limits are cut down; if
    // honoured, one page would hold everything.
    for (const Case& c : {Case{nullptr, 6}, Case{5000, 2}, Case{10000, 2}}) {
        std::size_t pages = 0;
        auto subjects = all_subjects(id, c.limit, &pages);
        ASSERT_EQ(subjects.size(), 5003u) << c.limit;
        EXPECT_EQ(pages, c.pages) << c.limit;
        EXPECT_EQ(subjects.front(), "commit 5003");
        EXPECT_EQ(subjects.back(), "commit 1");
        // Handing out the last page removes the listing, so nothing is left behind between the
        // cases.
        EXPECT_EQ(listings(), 0u);
    }

    // A limit of 0 is raised to 1, so a page always makes progress.
    Json one = ok(id, nullptr, 0);
    ASSERT_EQ(one["commits"].size(), 1u);
    const std::string cursor = one["nextCursor"];
    // A cursor is a 32-character listing id, a colon and the number of commits handed out so far:
    // 32 + 1 + 1 = 34 characters after the first commit.
    ASSERT_EQ(cursor.size(), 34u);
    EXPECT_EQ(cursor.substr(32), ":1");
    Json two = ok(id, cursor, 1);
    EXPECT_EQ(two["commits"][0]["subject"], "commit 5002");
    // The first 33 characters, id and colon, stay the same while the position moves from 1 to 2.
    EXPECT_EQ(two["nextCursor"], cursor.substr(0, 33) + "2");
}

TEST_F(History, ExactAndOneMoreThanTheLimit) {
    TestRepo repo(tmp / "r");
    repo.fast_import(testing::fast_import_linear_history(3));
    const std::string id = open(repo);
    // When the limit equals what is left, the cursor must be null at once; otherwise a client
    // would fetch one more page and find it empty.
    Json exact = ok(id, nullptr, 3);
    EXPECT_EQ(exact["commits"].size(), 3u);
    EXPECT_TRUE(exact["nextCursor"].is_null());

    Json first = ok(id, nullptr, 2);
    EXPECT_EQ(first["commits"].size(), 2u);
    Json last = ok(id, first["nextCursor"], 2);
    EXPECT_EQ(last["commits"].size(), 1u);
    EXPECT_TRUE(last["nextCursor"].is_null());
    EXPECT_EQ(listings(), 0u);
}

TEST_F(History, RecordsOfMergesShallowBoundaryAndOddText) {
    TestRepo repo(tmp / "r");
    const std::string root = repo.commit_file("f", "1\n", "root");
    // Each branch starts at the root commit, so the three tips are siblings and the merge gets
    // each of them as a parent of its own.
    for (const char* b : {"a", "b", "c"}) {
        repo.branch(b, root);
        repo.switch_to(b);
        repo.commit_file(std::string(b) + ".txt", "x\n", b);
    }
    repo.switch_to("main");
    const std::string octopus = repo.merge_octopus({"a", "b", "c"});
    // git commit would re-encode the bytes; fast-import stores them as given.
    repo.fast_import("commit refs/heads/main\nauthor Bad \xff Name <bad@example.com> 1704070000 +0000\n"
                     "committer C <c@example.com> 1704070000 +0000\ndata 8\nsubj\xe9" "ct\n\nfrom " + octopus + "\n\ndone\n");
    // The tag names a commit that is already reachable, so it adds nothing to the six: root, three
    // branch commits, the merge and the imported commit.
    repo.git({"tag", "v1", "a"});

    Json p = ok(open(repo));
    ASSERT_EQ(p["commits"].size(), 6u);
    const Json& newest = p["commits"][0];
    // Bytes that are not UTF-8 would make invalid JSON, so each is replaced by U+FFFD, which is EF
    // BF BD in UTF-8.
    EXPECT_EQ(newest["authorName"], "Bad \xef\xbf\xbd Name");
    // The literal is split because a hex escape takes every hex digit after it, and the c of "ct"
    // would be read as one.
    EXPECT_EQ(newest["subject"], "subj\xef\xbf\xbd" "ct");
    const Json& merge = p["commits"][1];
    EXPECT_EQ(merge["id"], octopus);
    // The imported commit sits on top, so main~1 is the merge and main~1~1 its first parent. The
    // parents must keep Git's order.
    EXPECT_EQ(merge["parents"], Json::array({repo.rev("main~1~1"), repo.rev("a"), repo.rev("b"), repo.rev("c")}));
    EXPECT_EQ(p["commits"].back()["id"], root);
    EXPECT_EQ(p["commits"].back()["parents"], Json::array());
    // A true root also has no parents, so the flag cannot be derived from an empty parent list.
    EXPECT_EQ(p["commits"].back()["isShallowBoundary"], false);
    EXPECT_EQ(merge["authorTime"].get<std::int64_t>(), merge["committerTime"].get<std::int64_t>());

    // A depth of 1 cuts the history below the newest commit, which makes that commit the boundary.
    TestRepo shallow = TestRepo::clone(repo, tmp / "shallow", {"--depth=1"});
    Json s = ok(open(shallow));
    ASSERT_EQ(s["commits"].size(), 1u);
    EXPECT_EQ(s["commits"][0]["isShallowBoundary"], true);
}

// Resident memory of this process in KiB, from /proc.
std::int64_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 6 characters long; stoll skips the blanks after it and stops at the unit.
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
    }
    return 0;
}

// A folder unpacked from an archive may hold anything as its `shallow` file: history and search
// neither wait on a FIFO nor read a device without end.
TEST_F(History, HostileShallowFilesNeitherBlockNorGrow) {
    TestRepo unborn(tmp / "unborn");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // read of this file would hang the test.
    ASSERT_EQ(mkfifo((unborn.dir() / ".git" / "shallow").c_str(), 0600), 0);
    TestRepo zero(tmp / "zero");
    zero.commit_file("f", "1\n", "first");
    // This device never reports an end, so reading the whole file would grow memory without limit.
    std::filesystem::create_symlink("/dev/zero", zero.dir() / ".git" / "shallow");

    const std::string unborn_id = open(unborn);
    const std::string zero_id = open(zero);
    // Taken after both repositories are open, so the cost of opening them is not counted.
    const std::int64_t before = resident_kib();
    for (const auto& id : {unborn_id, zero_id}) {
        for (const char* name : {"list_commits", "search_commits"}) {
            Json args = {{"repositoryId", id}};
            if (std::string_view(name) == "search_commits") args["text"] = "first";
            auto a = testing::call_command(table, state, name, args);
            if (id == unborn_id) {
                // The FIFO repository must give a result for both commands; an error will not do.
                EXPECT_TRUE(a.result) << name << ": " << (a.error ? format_app_error(*a.error) : "rejected");
                continue;
            }
            // git itself may refuse the file; then its answer is classified as usual.
            if (a.error) EXPECT_EQ(a.error->kind, ErrorKind::GitFailed) << name << ": " << format_app_error(*a.error);
            else EXPECT_TRUE(a.result) << name;
        }
    }
    // Allows 64 MiB of growth over all four calls. It measures this process, not the git children.
    EXPECT_LT(resident_kib() - before, 64 * 1024);
}

TEST_F(History, Sha256Ids) {
    TestRepo repo(tmp / "r", {"--object-format=sha256"});
    repo.commit_file("a", "1\n", "one");
    const std::string tip = repo.commit_file("a", "2\n", "two");
    Json p = ok(open(repo));
    ASSERT_EQ(p["commits"].size(), 2u);
    EXPECT_EQ(p["commits"][0]["id"], tip);
    // A SHA-256 id has 64 hex digits where SHA-1 has 40, so nothing on the way may assume the
    // shorter length.
    EXPECT_EQ(p["commits"][0]["parents"][0].get<std::string>().size(), 64u);
}

TEST_F(History, StaleCursors) {
    TestRepo repo(tmp / "r");
    repo.fast_import(testing::fast_import_linear_history(10));
    TestRepo other(tmp / "o");
    other.commit_file("x", "1\n", "x");
    const std::string id = open(repo), other_id = open(other);

    Json first = ok(id, nullptr, 2);
    const std::string cursor = first["nextCursor"];
    const std::string listing = cursor.substr(0, 32);
    // ASSERT_TRUE returns from this lambda alone, so one bad cursor does not keep the others from
    // being tried.
    auto stale = [&](Json c, const std::string& rid) {
        auto a = page(rid, std::move(c), 2);
        ASSERT_TRUE(a.error) << c;
        EXPECT_EQ(a.error->kind, ErrorKind::StaleCursor);
        EXPECT_EQ(a.error->message, "This history view is out of date and needs to be reloaded.");
    };
    // These are a missing position, an empty, negative, trailing-letter or blank-led number, a
    // position the listing has not reached, an unknown listing and text without a colon. None may
    // use up or drop the real listing, which still has to answer below.
    for (std::string bad : {listing, listing + ":", listing + ":-2", listing + ":2x", listing + ": 2", listing + ":3",
                            std::string(32, 'f') + ":2", std::string("nonsense")}) {
        stale(bad, id);
    }
    // The listing exists and the position is right, but a listing answers only for the repository
    // it was started on.
    stale(cursor, other_id);  // another repository's cursor

    Json second = ok(id, listing + ":+2", 2);  // a plus sign is accepted
    // Ten commits, of which 10 and 9 went out on the first page.
    EXPECT_EQ(second["commits"][0]["subject"], "commit 8");
    // The listing now stands at 4, so position 2 no longer matches.
    stale(cursor, id);  // used already

    const std::string before_reload = second["nextCursor"];
    ok(id, nullptr, 2);  // a reload of the same repository replaces the listing
    stale(before_reload, id);
    // The failed call for the other repository left no listing behind.
    EXPECT_EQ(listings(), 1u);
}

TEST_F(History, EvictionAndForgetStopTheirGit) {
    std::vector<std::string> ids;
    // Enough output that git is still writing when a page has been read.
    TestRepo seed(tmp / "r0");
    seed.fast_import(testing::fast_import_linear_history(4000));
    ids.push_back(open(seed));
    // The same history under a different path is a repository of its own, and copying saves a
    // further import. Five repositories are one more than the table is expected to hold.
    for (int i = 1; i < 5; ++i) {
        const auto dir = tmp / ("r" + std::to_string(i));
        std::filesystem::copy(seed.dir(), dir, std::filesystem::copy_options::recursive);
        ids.push_back(open_repository(state, dir.string()).value()["id"]);
    }
    // Index 0 is the oldest listing. The lock is dropped on return, before another command is
    // called.
    auto child_of = [&](std::size_t index) {
        auto table = state.history_listings.lock();
        return (*table)[index]->stream->child_pid();
    };
    std::vector<std::string> cursors;
    cursors.push_back(ok(ids[0], nullptr, 1)["nextCursor"]);
    const pid_t first_git = child_of(0);
    // A pid of 0 or below would make kill address a process group, so the probes below need a
    // positive one.
    ASSERT_GT(first_git, 0);
    EXPECT_EQ(::kill(first_git, 0), 0);  // still running: its output is not read to the end
    for (int i = 1; i < 5; ++i) cursors.push_back(ok(ids[i], nullptr, 1)["nextCursor"]);
    EXPECT_EQ(listings(), kMaxHistoryListings);
    EXPECT_NE(::kill(first_git, 0), 0);  // pushed out: killed and reaped
    auto evicted = page(ids[0], cursors[0], 1);
    ASSERT_TRUE(evicted.error);
    EXPECT_EQ(evicted.error->kind, ErrorKind::StaleCursor);

    // With the first listing gone, index 0 is now the one of ids[1].
    const pid_t second_git = child_of(0);
    ASSERT_TRUE(forget_repository(state, ids[1]));
    EXPECT_EQ(listings(), kMaxHistoryListings - 1);
    EXPECT_NE(::kill(second_git, 0), 0);
    // Forgetting one repository must leave the listings of the others usable.
    EXPECT_TRUE(ok(ids[2], cursors[2], 1)["nextCursor"].is_string());
}

// Whether the process exists and has not ended (a zombie answers kill(0) too).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads like "12 (git) S 1 ...". The name in brackets may itself hold spaces or
    // brackets, so the last one counts, and the state letter stands two places after it.
    auto close = text.rfind(')');
    // For a process that is gone the file does not open, the text is empty and the answer is
    // false. The npos test has to come first, as npos + 2 would wrap round.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(History, ReadAheadIsBoundedAndStopsWithItsListing) {
    // More than twice the bound, so the reader has to stop and start again before the listing is
    // done.
    const std::size_t total = 2 * kHistoryReadAhead + 2500;
    TestRepo repo(tmp / "r");
    repo.fast_import(testing::fast_import_linear_history(total));
    const std::string id = open(repo);

    // Both values are read under one lock, so they describe the same moment. Index 0 will do
    // because this test has one listing at a time.
    auto stream_ready = [&] {
        auto table = state.history_listings.lock();
        return std::pair((*table)[0]->stream->records_ready(), (*table)[0]->stream->child_pid());
    };
    const std::string cursor = ok(id, nullptr, 1)["nextCursor"];
    // The reader runs ahead of the page calls up to its bound, then waits with git still writing.
    auto [ready, git] = stream_ready();
    // Waits up to 500 times 20 ms, ten seconds, and leaves as soon as the bound is reached.
    for (int i = 0; i < 500 && ready < kHistoryReadAhead; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready = stream_ready().first;
    }
    // Gives a reader that failed to stop the time to run past the bound, so that the upper check
    // below can catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready = stream_ready().first;
    EXPECT_GE(ready, kHistoryReadAhead);
    // Each of these records has a 40-digit id and a 40-digit parent, more than 64 bytes, so one
    // buffer holds fewer than kHistoryReadBuffer / 64 of them.
    EXPECT_LT(ready, kHistoryReadAhead + kHistoryReadBuffer / 64);  // at most one read's records beyond it
    EXPECT_TRUE(running(git));

    // Pages hand out what is ready, in git's order, and the reader follows.
    Json next = ok(id, cursor, 5000);
    ASSERT_EQ(next["commits"].size(), 5000u);
    // The first page took commit total, so this one starts at total - 1, and its last entry is
    // total - 1 - 4999 = total - 5000.
    EXPECT_EQ(next["commits"][0]["subject"], "commit " + std::to_string(total - 1));
    EXPECT_EQ(next["commits"][4999]["subject"], "commit " + std::to_string(total - 5000));

    // Forgetting the repository while its reader is ahead kills and reaps git at once.
    ASSERT_TRUE(forget_repository(state, id));
    EXPECT_EQ(listings(), 0u);
    EXPECT_NE(::kill(git, 0), 0);

    // A listing read to its end gives every commit once, in order.
    const std::string again = open(repo);
    auto subjects = all_subjects(again, 5000);
    ASSERT_EQ(subjects.size(), total);
    // Samples every 997th commit. As 5000 is no multiple of 997, the samples fall at different
    // places within the pages.
    for (std::size_t i = 0; i < total; i += 997) EXPECT_EQ(subjects[i], "commit " + std::to_string(total - i));
    EXPECT_EQ(listings(), 0u);
}

// A git that prints the records of a real history, then fails on its first run only.
class FailingGit : public ::testing::Test {
protected:
    TempDir tmp;
    AppState state{open_memory_database().value()};
};

TEST_F(FailingGit, AFailureAtTheEndIsReportedAndTheCursorRetried) {
    TestRepo repo(tmp / "r");
    repo.fast_import(testing::fast_import_linear_history(5));
    const std::string id = open_repository(state, repo.dir().string()).value()["id"];
    // Looked up before the fake is installed, since the script needs the path of the real git.
    const auto real_git = find_git_executable();
    ASSERT_TRUE(real_git);
    // The script creates this file on its first log run; once it exists, every run goes straight
    // to the real git.
    const auto flag = tmp / "failed-once";
    // The arguments are padded with blanks so the pattern matches whole words. The failing run
    // prints the complete history first, so the exit status and stderr are the only signs of
    // trouble.
    testing::FakeGit fake("case \" $* \" in *' log --stdin '*)\n"
                          "  if [ ! -e '" + flag.string() + "' ]; then\n"
                          "    touch '" + flag.string() + "'\n"
                          "    '" + real_git->string() + "' \"$@\"; echo 'fatal: simulated failure' >&2; exit 1\n"
                          "  fi;;\nesac\n"
                          "exec '" + real_git->string() + "' \"$@\"\n");
    ScopedGitExecutable scoped(fake.executable());
    const auto table = history_commands();

    auto first = testing::call_command(table, state, "list_commits", {{"repositoryId", id}, {"limit", 3}});
    // Three of the five records fill this page, so it succeeds although the same git run ends in
    // failure.
    ASSERT_TRUE(first.result) << (first.error ? format_app_error(*first.error) : *first.rejection);
    const std::string cursor = (*first.result)["nextCursor"];

    auto failed = testing::call_command(table, state, "list_commits",
                                        {{"repositoryId", id}, {"cursor", cursor}, {"limit", 3}});
    // This page needs the end of the output. Handing out the last two commits as if all were well
    // would hide that git failed.
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->kind, ErrorKind::GitFailed);
    EXPECT_EQ(failed.error->message, "Git could not read the commit history.");
    EXPECT_EQ(failed.error->detail, "fatal: simulated failure");

    // The same cursor is still good: a fresh git continues where the listing stood.
    auto retried = testing::call_command(table, state, "list_commits",
                                         {{"repositoryId", id}, {"cursor", cursor}, {"limit", 3}});
    ASSERT_TRUE(retried.result) << (retried.error ? format_app_error(*retried.error) : "");
    // The new run prints all five commits again, so the three already handed out must be skipped:
    // 5 - 3 = 2 remain, starting with commit 2.
    ASSERT_EQ((*retried.result)["commits"].size(), 2u);
    EXPECT_EQ((*retried.result)["commits"][0]["subject"], "commit 2");
    EXPECT_TRUE((*retried.result)["nextCursor"].is_null());
}

// A page can be written straight to text or by way of a JSON value. Both must give the same bytes,
// including for quotes, tabs, U+2028 and invalid UTF-8.
TEST(LogRecords, PageTextIsTheTextOfThePageValue) {
    using namespace std::string_literals;
    // Records as the parser gives them: odd subjects, a merge, a root commit, a shallow boundary.
    const std::string out = "a\0b c\0N\xc3\xa9\0e@x\0 +12 \0-5\0quote \" tab \t \xe2\x80\xa8 \xff\0"s +
                            "b\0\0N\0e\0x\0\0\x01\0"s;
    // The s suffix on the literals keeps the NUL bytes inside them; a plain C string would end at
    // the first.
    const std::vector<CommitSummary> commits = parse_log_output(out, ShallowSet{"b"});
    ASSERT_EQ(commits.size(), 2u);
    for (const std::optional<std::string>& cursor : {std::optional<std::string>("0123:2"), std::optional<std::string>()}) {
        const CommitPage page{commits, cursor};
        EXPECT_EQ(commit_page_json_text(page), json_text(commit_page_to_json(page)));
    }
    EXPECT_EQ(commit_page_json_text(CommitPage{}), R"({"commits":[],"nextCursor":null})");
}

TEST(LogRecords, ParseOutputAndFields) {
    const ShallowSet shallow{"b"};
    using namespace std::string_literals;
    // A record is seven fields, each ended by a NUL: id, parents, name, e-mail, author time,
    // committer time and subject. "tail" has no NUL after it, so it is an unfinished record and is
    // dropped.
    const std::string out = "a\0b c\0N\0e\0 +12 \0-5\0s\0"s + "b\0\0N\0e\0x\0\0t\0"s + "tail";
    auto commits = parse_log_output(out, shallow);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].parents, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(commits[0].author_time, 12);
    EXPECT_EQ(commits[0].committer_time, -5);
    EXPECT_FALSE(commits[0].is_shallow_boundary);
    EXPECT_TRUE(commits[1].is_shallow_boundary);
    // The field holds "x"; a time that is not a number becomes 0 and the record is kept.
    EXPECT_EQ(commits[1].author_time, 0);
    EXPECT_TRUE(commits[1].parents.empty());
    EXPECT_TRUE(parse_log_output("no nul at all", shallow).empty());

    // Both ends of the 64-bit range parse exactly. One past the maximum gives 0 rather than the
    // maximum, as do an exponent, empty text and a double sign.
    for (auto [text, value] : std::vector<std::pair<std::string, std::int64_t>>{
             {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 0},
             {"1e3", 0}, {"", 0}, {"+-1", 0}}) {
        EXPECT_EQ(parse_time_field(text), value) << text;
    }
    // Ids of 40 and 64 digits are both accepted, capitals are kept, and each id gets a line of its
    // own with a newline after the last too.
    auto input = start_revisions_input({std::string(40, 'a'), std::string(64, 'B')});
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, std::string(40, 'a') + "\n" + std::string(64, 'B') + "\n");
    EXPECT_EQ(start_revisions_input({"abc"}).error().message, "Invalid object id.");
}

}  // namespace
}  // namespace tsl
