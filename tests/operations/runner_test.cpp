/*
 * Checks run_operation, and the ref snapshots and checkpoints it relies on, against real git
 * repositories in temporary folders. The Runner fixture opens a one-commit repository under an id.
 * Tests hand that id, the params and a work callback to run_operation, then compare its result
 * with the activity row, the checkpoint rows and refs, and the state of the repository's lock. The
 * tests at the end run operations on several threads; they use Signal and the holder count of the
 * lock handle, rather than sleeps, to know when an operation is working or waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "git/exec.hpp"
#include "operations/activity.hpp"
#include "operations/checkpoints.hpp"
#include "operations/ref_snapshot.hpp"
#include "operations/runner.hpp"
#include "core/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
using namespace std::chrono_literals;

namespace {

// A one-shot signal between threads. wait() gives up after a generous bound only so a broken
// build cannot hang the suite; no test depends on how long anything takes.
class Signal {
public:
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_all();
    }
    // Returns true once set() has run, even if that was before this call, because the predicate is
    // checked before sleeping. It returns false only when the bound passes first, so callers that
    // must not go on without the signal check the result.
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 60s, [&] { return set_; });
    }
    // Doesn't block, so a work callback can record that it ran too early instead of waiting and
    // hiding the mistake.
    bool is_set() {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Guarded by mutex_ and not reset, so each Signal serves one event.
    bool set_ = false;
};

// The newest row comes first: tests read at(0) right after an operation to get the row it wrote.
// The limit of 500 is far above what a test here records, so the size is the full count.
std::vector<ActivityEntry> rows_of(AppState& state, const std::string& id) {
    return select_activity(state.database, id, 500).value();
}

std::int64_t checkpoint_rows(AppState& state, const std::string& id) {
    return count_rows(state, "SELECT COUNT(*) FROM checkpoints WHERE repository_id = ?1", {id});
}

// How many holders the repository's lock handle has (the map's own entry counts as one).
long lock_holders(AppState& state, const fs::path& common_dir) {
    // The map stays locked while the count is read, and the handle isn't copied, so the reading
    // adds no holder of its own. A repository without an entry gives 0.
    auto locks = state.repository_locks.lock();
    auto found = locks->find(repository_lock_key(common_dir));
    return found == locks->end() ? 0 : found->second.use_count();
}

// Waits until that many hold the handle (a waiting operation has taken it and is at the lock).
// The bound only keeps a broken build from hanging; passing never depends on it.
bool wait_for_holders(AppState& state, const fs::path& common_dir, long holders) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    // Each pass takes the map's lock and gives it up again, so the operations being waited for can
    // still fetch their handle. More holders than asked for also end the wait.
    while (lock_holders(state, common_dir) < holders) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

// Whether some operation holds the repository's lock right now.
bool is_held(AppState& state, const fs::path& common_dir) {
    // The handle is copied out so that the map is unlocked before the mutex is tried. The copy
    // keeps the mutex alive, and counts as one more holder until this function returns.
    std::shared_ptr<std::mutex> mutex;
    {
        auto locks = state.repository_locks.lock();
        auto found = locks->find(repository_lock_key(common_dir));
        if (found == locks->end()) return false;
        mutex = found->second;
    }
    // A successful try takes the lock for a moment, so it is given back at once. The calling
    // thread must not hold this mutex itself, since try_lock is undefined for its owner.
    if (!mutex->try_lock()) return true;
    mutex->unlock();
    return false;
}

// Gives one line per ref, each ended by a newline, so counting newlines counts the refs; with no
// such refs the text is empty.
std::string own_refs(TestRepo& repo) { return repo.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/tessellary"}); }

class Runner : public ::testing::Test {
protected:
    // Declared before repo, whose path is built from it, and so also destroyed after it.
    TempDir dir;
    TestRepo repo{dir / "repo"};
    std::unique_ptr<AppState> state = memory_app_state();
    std::string id;

    void SetUp() override {
        repo.commit_file("a.txt", "one\n", "first");
        id = open_in_registry(*state, repo.dir());
    }

    // Without a target the operation asks for no checkpoint. The kind and summary are fixed, so
    // tests can look for the same text in the activity row and in the checkpoint's reason.
    OperationParams params(std::optional<CheckpointTarget> target = std::nullopt) {
        OperationParams p;
        p.kind = "commit";
        p.summary = "Committed: test";
        p.checkpoint = std::move(target);
        return p;
    }
};

}  // namespace

TEST(RefSnapshots, DiffNamesCreatedDeletedAndMovedRefsInNameOrder) {
    // HEAD goes from a branch name to a commit, gone disappears, new appears, and main keeps "2"
    // and so must be left out of the result. A missing side is nullopt: the deleted ref has no new
    // value and the created one no old value.
    RefSnapshot before{{"HEAD", "refs/heads/main"}, {"refs/heads/gone", "1"}, {"refs/heads/main", "2"}};
    RefSnapshot after{{"HEAD", "3"}, {"refs/heads/main", "2"}, {"refs/tags/new", "4"}};
    EXPECT_EQ(diff_ref_snapshots(before, after),
              (std::vector<RefChange>{{"HEAD", "refs/heads/main", "3"},
                                      {"refs/heads/gone", "1", std::nullopt},
                                      {"refs/tags/new", std::nullopt, "4"}}));
    EXPECT_TRUE(diff_ref_snapshots(after, after).empty());
}

TEST(RefSnapshots, ReadBranchesTagsRemotesAndHeadButNotOwnRefs) {
    TempDir dir;
    TestRepo repo(dir / "repo");
    auto unborn = ref_snapshot(repo.dir());
    ASSERT_TRUE(unborn.has_value());
    // Before the first commit HEAD already names its branch, but the branch has no ref yet, so
    // HEAD is the only entry.
    EXPECT_EQ(*unborn, (RefSnapshot{{"HEAD", "refs/heads/main"}}));

    const std::string first = repo.commit_file("a", "1", "first");
    repo.git({"tag", "v1"});
    repo.git({"update-ref", "refs/remotes/origin/main", first});
    // This ref and the notes ref below point to the same commit as the others, so their absence
    // from the snapshot comes from their names alone.
    repo.git({"update-ref", "refs/tessellary/checkpoints/x", first});
    repo.git({"update-ref", "refs/notes/commits", first});
    EXPECT_EQ(ref_snapshot(repo.dir()).value(),
              (RefSnapshot{{"HEAD", "refs/heads/main"},
                           {"refs/heads/main", first},
                           {"refs/remotes/origin/main", first},
                           {"refs/tags/v1", first}}));
    repo.git({"switch", "--quiet", "--detach", "HEAD"});
    // A detached HEAD is stored as the commit id instead of a branch name. On a branch the name
    // stays the same when a commit is made, so such a commit shows up as one change, of the
    // branch, and not as a second one for HEAD.
    EXPECT_EQ(ref_snapshot(repo.dir()).value().at("HEAD"), first);
}

TEST_F(Runner, OutcomesCheckpointDecisionsAndRows) {
    const std::string first = repo.head();
    repo.branch("other");
    repo.switch_to("other");
    repo.commit_file("b.txt", "other\n", "other");
    repo.switch_to("main");
    // The two branches touch different files, so the merge has no conflict; --no-commit leaves it
    // unfinished, and --no-ff keeps git from simply moving main forward. The result is a stop in
    // which no branch has moved.
    auto start_merge = [&] { repo.git({"merge", "--quiet", "--no-commit", "--no-ff", "other"}); };
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::function<Result<int>(const Repository&)> work;
        ActivityOutcome outcome;
        bool checkpoint_kept;
    };
    // The cases share one repository and depend on their order. The fourth leaves a merge in
    // progress, which the fifth aborts and starts again, and the sixth aborts that one before its
    // operation begins. A merge that was already there at the start doesn't make the fifth case
    // Stopped or keep its checkpoint, while a newly left one does both in the sixth.
    std::vector<Case> cases{
        {"nothing changes", {}, [](const Repository&) -> Result<int> { return 1; }, ActivityOutcome::Succeeded, false},
        {"branch moves", {},
         [&](const Repository&) -> Result<int> {
             repo.commit("second");
             return 2;
         },
         ActivityOutcome::Succeeded, true},
        {"fails without moving", {},
         [](const Repository&) -> Result<int> { return fail(ErrorKind::OperationFailed, "The branch was not switched."); },
         ActivityOutcome::Failed, false},
        {"fails and leaves a new stop", {},
         [&](const Repository&) -> Result<int> {
             start_merge();
             return fail(ErrorKind::OperationFailed, "The merge did not complete.");
         },
         ActivityOutcome::Failed, true},
        {"stops again in the same operation", {},
         [&](const Repository&) -> Result<int> {
             repo.git({"merge", "--abort"});
             start_merge();
             return 3;
         },
         ActivityOutcome::Succeeded, false},
        {"returns a value and leaves a stop", [&] { repo.git({"merge", "--abort"}); },
         [&](const Repository&) -> Result<int> {
             start_merge();
             return 4;
         },
         ActivityOutcome::Stopped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare();
        // Read after prepare and before the work, since a kept checkpoint must point to where HEAD
        // was when the operation began, not to where the work moved it.
        const std::string head_before = repo.head();
        auto result = run_operation(*state, id, params(CheckpointTarget::current_head()), c.work);
        // Stopped still returns the work's value; only Failed gives an error, and only then does
        // the row carry a message.
        EXPECT_EQ(result.has_value(), c.outcome != ActivityOutcome::Failed);
        const auto row = rows_of(*state, id).at(0);
        EXPECT_EQ(row.outcome, c.outcome);
        EXPECT_EQ(row.kind, "commit");
        EXPECT_EQ(row.summary, "Committed: test");
        EXPECT_EQ(row.id.size(), 32u);
        EXPECT_EQ(row.message.has_value(), !result.has_value());
        if (!result) {
            EXPECT_EQ(*row.message, result.error().message);
        }
        EXPECT_EQ(row.checkpoint_id.has_value(), c.checkpoint_kept);
        EXPECT_GE(row.finished_at, row.started_at);
        if (row.checkpoint_id) {
            EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *row.checkpoint_id), head_before);
            EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE id = ?1 AND reason = ?2",
                                 {*row.checkpoint_id, std::string("Committed: test")}),
                      1);
        }
    }
    // The others were discarded, ref and row.
    EXPECT_EQ(checkpoint_rows(*state, id), 3);
    const std::string refs = own_refs(repo);
    EXPECT_EQ(std::count(refs.begin(), refs.end(), '\n'), 3);
    const auto rows = rows_of(*state, id);
    // Rows run from newest to oldest, so of the six, index 4 is the second case and index 5 the
    // first. No later case commits, so main is still where the second case put it.
    EXPECT_EQ(rows.at(4).ref_changes, (std::vector<RefChange>{{"refs/heads/main", first, repo.rev("main")}}));
    EXPECT_TRUE(rows.at(5).ref_changes.empty());
}

TEST_F(Runner, ErrorsBeforeTheWorkLeaveNoRowAndSkipTheWork) {
    // One flag serves all the refusals below, so it must still be false after the last of them.
    bool ran = false;
    auto work = [&](const Repository&) -> Result<void> {
        ran = true;
        return {};
    };
    EXPECT_EQ(run_operation(*state, "unknown", params(), work).error().kind, ErrorKind::RepositoryNotFound);

    auto tag = run_operation(*state, id, params(CheckpointTarget::ref("refs/tags/v1")), work);
    EXPECT_EQ(tag.error().message, "Checkpoints can only protect branches.");

    // A checkpoint ref that git cannot create: its folder is a file.
    write_file(repo.dir() / ".git" / "refs" / "tessellary", "not a folder");
    auto blocked = run_operation(*state, id, params(CheckpointTarget::current_head()), work);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message, "A recovery checkpoint could not be created, so nothing was changed.");
    EXPECT_TRUE(blocked.error().detail.has_value());
    EXPECT_EQ(blocked.error().recovery.size(), 1u);
    // Removes the obstacle so that the next refusal can't come from it.
    fs::remove(repo.dir() / ".git" / "refs" / "tessellary");

    // An untrusted repository that defines a hook.
    write_file(repo.dir() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nexit 0\n");
    set_executable(repo.dir() / ".git" / "hooks" / "pre-commit");
    auto untrusted = run_operation(*state, id, params(CheckpointTarget::current_head()), work);
    EXPECT_EQ(untrusted.error().kind, ErrorKind::TrustRequired);

    EXPECT_FALSE(ran);
    EXPECT_TRUE(rows_of(*state, id).empty());
    // Even the attempt that got as far as creating a checkpoint ref has left no row behind.
    EXPECT_EQ(checkpoint_rows(*state, id), 0);

    // The runner's own gate can be replaced (continue_operation checks trust itself).
    auto p = params();
    // The hook that led to TrustRequired is still in place; this gate accepts the repository
    // anyway, so the work runs.
    p.trust_gate = [](const Repository&) -> Result<void> { return {}; };
    EXPECT_TRUE(run_operation(*state, id, p, work).has_value());
    EXPECT_TRUE(ran);
}

TEST_F(Runner, NoCheckpointForAnUnbornBranchOrAReachableDetachedHead) {
    TestRepo empty(dir / "empty");
    const std::string empty_id = open_in_registry(*state, empty.dir());
    // A checkpoint is requested, but there is no commit to point it to. That isn't an error: the
    // work runs and an activity row is written, as the last check of this test confirms.
    auto unborn = run_operation(*state, empty_id, params(CheckpointTarget::current_head()),
                                [](const Repository&) -> Result<void> { return {}; });
    EXPECT_TRUE(unborn.has_value());

    // On a branch, and detached where a branch or tag reaches: nothing to protect.
    auto none = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::unreachable_detached_head(), "r");
    // The outer value says that the call succeeded, the inner one whether a checkpoint was made.
    // Having nothing to protect is a success with an empty inner value.
    EXPECT_FALSE(none.value().has_value());
    repo.git({"switch", "--quiet", "--detach", "HEAD"});
    EXPECT_FALSE(create_checkpoint(*state, repo.dir(), id, CheckpointTarget::unreachable_detached_head(), "r")
                     .value()
                     .has_value());
    // A detached commit nothing else reaches is protected as HEAD.
    const std::string lone = repo.commit("lone");
    auto pinned = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::unreachable_detached_head(), "r").value();
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->ref_name, "HEAD");
    EXPECT_EQ(pinned->target, lone);
    EXPECT_EQ(pinned->id.size(), 32u);
    auto head = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::current_head(), "r").value();
    EXPECT_EQ(head->ref_name, "HEAD");
    repo.switch_to("main");
    // By default git keeps no reflog for refs outside its usual namespaces, so without this
    // setting the checkpoint's ref would have no message to read below.
    repo.git({"config", "core.logAllRefUpdates", "always"});
    auto branch = create_checkpoint(*state, repo.dir(), id, CheckpointTarget::current_head(), "r").value();
    EXPECT_EQ(branch->ref_name, "refs/heads/main");
    EXPECT_EQ(repo.git({"reflog", "show", "--format=%gs", "refs/tessellary/checkpoints/" + branch->id}),
              "tessellary: checkpoint\n");
    EXPECT_TRUE(rows_of(*state, empty_id).size() == 1 && checkpoint_rows(*state, empty_id) == 0);
}

TEST(Checkpoints, OnlyBranchesAndHeadCanBeProtected) {
    // A branch name may contain slashes, and remote-tracking branches count as branches.
    for (std::string_view ok : {"HEAD", "refs/heads/main", "refs/heads/a/b", "refs/remotes/origin/main"}) {
        EXPECT_TRUE(require_protectable_ref(ok).has_value()) << ok;
    }
    // Besides tags and the app's own refs, these are a name starting with a dash, prefixes with
    // nothing after them, a short name without its prefix, and a special ref other than HEAD.
    for (std::string_view bad : {"refs/tags/v1", "refs/heads/-x", "refs/heads/", "refs/remotes/", "refs/tessellary/x",
                                 "main", "FETCH_HEAD"}) {
        auto refused = require_protectable_ref(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error(), make_error(ErrorKind::InvalidInput, "Checkpoints can only protect branches."));
    }
}

TEST_F(Runner, KeepsTheNewest50CheckpointsButNeverTheOneBeingRestored) {
    // Fifty older checkpoints whose refs are already gone, one second apart, oldest first.
    {
        // The guard is scoped to this block so that the database is free again before
        // run_operation needs it.
        auto db = state->database.lock();
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(db->execute("INSERT INTO checkpoints VALUES (?1, ?2, ?3, 'old', 'refs/heads/main', ?4)",
                                    {"old-" + std::to_string(i), id, std::int64_t{1000 + i}, repo.head()})
                            .has_value());
        }
    }
    auto move_main = [&](const Repository&) -> Result<void> {
        repo.commit("moved");
        return {};
    };
    auto p = params(CheckpointTarget::current_head());
    // The new checkpoint makes 51 rows, so one has to go. By age that would be old-0, but it is
    // exempt here and old-1 goes instead.
    p.keep_checkpoint = "old-0";
    ASSERT_TRUE(run_operation(*state, id, p, move_main).has_value());
    // The oldest is the one being restored: it stays with the new one, and the oldest other goes.
    EXPECT_EQ(checkpoint_rows(*state, id), 50);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE id = 'old-0'"), 1);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE id = 'old-1'"), 0);

    // The next checkpoint keeps the newest 50; the new one is kept with its ref.
    ASSERT_TRUE(run_operation(*state, id, params(CheckpointTarget::current_head()), move_main).has_value());
    EXPECT_EQ(checkpoint_rows(*state, id), 50);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE id IN ('old-0', 'old-1')"), 0);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM checkpoints WHERE id = 'old-2'"), 1);
    const auto newest = list_checkpoint_rows(state->database, id).value().at(0);
    EXPECT_TRUE(checkpoint_ref_intact(repo.dir(), newest).value());

    // An operation whose checkpoint is discarded prunes nothing.
    ASSERT_TRUE(run_operation(*state, id, params(CheckpointTarget::current_head()),
                              [](const Repository&) -> Result<void> { return {}; })
                    .has_value());
    EXPECT_EQ(checkpoint_rows(*state, id), 50);
}

TEST_F(Runner, AFailedSecondSnapshotKeepsTheCheckpointAndRecordsNoChanges) {
    // Looked up before the swap, because the script needs the path of the real git to pass every
    // other command on to it.
    const std::string real_git = find_git_executable().value().string();
    FakeGit failing_for_each_ref("case \" $* \" in *\" for-each-ref \"*) exit 1;; esac\nexec '" + real_git + "' \"$@\"\n");
    // Lives outside the callback so that the swap outlasts the work. The first snapshot is taken
    // with the real git, and only the one after the work meets the failing for-each-ref.
    std::optional<ScopedGitExecutable> swapped;
    auto result = run_operation(*state, id, params(CheckpointTarget::current_head()), [&](const Repository&) -> Result<int> {
        swapped.emplace(failing_for_each_ref.executable());
        return 7;
    });
    swapped.reset();
    EXPECT_EQ(result.value(), 7);
    const auto row = rows_of(*state, id).at(0);
    EXPECT_TRUE(row.ref_changes.empty());
    EXPECT_EQ(row.outcome, ActivityOutcome::Succeeded);
    // The work moved nothing, so with a readable second snapshot the checkpoint would have been
    // discarded. Without one there is no proof that the refs are unchanged, so it is kept.
    ASSERT_TRUE(row.checkpoint_id.has_value());
    EXPECT_EQ(repo.rev("refs/tessellary/checkpoints/" + *row.checkpoint_id), repo.head());
}

TEST_F(Runner, AWorkThatThrowsIsStillRecordedAndItsCheckpointKept) {
    auto throwing = [&](const Repository&) -> Result<void> {
        repo.commit("moved before the failure");
        throw std::runtime_error("boom");
    };
    // The exception still reaches the caller, so the row has to be written and the lock released
    // while it passes through run_operation.
    EXPECT_THROW(run_operation(*state, id, params(CheckpointTarget::current_head()), throwing), std::runtime_error);
    const auto row = rows_of(*state, id).at(0);
    EXPECT_EQ(row.outcome, ActivityOutcome::Failed);
    // The row holds a general text, not the "boom" of the exception.
    EXPECT_EQ(row.message, "A background task failed.");
    EXPECT_EQ(row.ref_changes.size(), 1u);
    EXPECT_TRUE(row.checkpoint_id.has_value());
    EXPECT_FALSE(is_held(*state, repo.dir() / ".git"));
}

TEST_F(Runner, AFailedActivityWriteIsLoggedAndTheResultStands) {
    {
        auto db = state->database.lock();
        // With the table gone the row can't be written, while the work itself is unaffected.
        ASSERT_TRUE(db->execute_batch("DROP TABLE activity").has_value());
    }
    ::testing::internal::CaptureStderr();
    auto result = run_operation(*state, id, params(), [](const Repository&) -> Result<std::string> { return "done"; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.value(), "done");
    // Only the fixed beginning and the closing bracket are compared, because the text between them
    // comes from the database.
    EXPECT_TRUE(err.starts_with("activity: could not record an operation: Storage: The local app database failed. ("))
        << err;
    EXPECT_TRUE(err.ends_with(")\n")) << err;
}

TEST_F(Runner, OperationsOnOneRepositoryWaitForEachOther) {
    // Declared before the futures, so they are destroyed after them. A future from std::async
    // waits for its thread when destroyed, so even if an assertion ends the test early, the
    // callbacks don't use signals that are gone.
    Signal first_working, release_first;
    std::atomic<bool> second_ran_early{false};
    auto first = std::async(std::launch::async, [&] {
        return run_operation(*state, id, params(), [&](const Repository&) -> Result<void> {
            first_working.set();
            release_first.wait();
            return {};
        });
    });
    ASSERT_TRUE(first_working.wait());
    const fs::path common = repo.dir() / ".git";
    auto second = std::async(std::launch::async, [&] {
        return run_operation(*state, id, params(), [&](const Repository&) -> Result<std::size_t> {
            // Set only if this work starts while the first is still held back, which the shared
            // lock must prevent.
            if (!release_first.is_set()) second_ran_early = true;
            return rows_of(*state, id).size();  // the first operation's row is already written
        });
    });
    ASSERT_TRUE(wait_for_holders(*state, common, 3));  // the map, the first operation, the second (now waiting)
    EXPECT_TRUE(is_held(*state, common));
    release_first.set();
    EXPECT_TRUE(first.get().has_value());
    // One row means the first operation wrote its row before it let go of the lock; the second
    // operation's own row is written after its work and so isn't counted.
    EXPECT_EQ(second.get().value(), 1u);
    EXPECT_FALSE(second_ran_early);
}

TEST_F(Runner, ALinkedWorktreeSharesTheLockAndOtherRepositoriesRunInParallel) {
    repo.add_worktree(dir / "linked", "side");
    const std::string linked_id = open_in_registry(*state, dir / "linked");
    TestRepo other_repo(dir / "other");
    const std::string other_id = open_in_registry(*state, other_repo.dir());

    Signal main_working, release_main, other_working;
    auto in_main = std::async(std::launch::async, [&] {
        return run_operation(*state, id, params(), [&](const Repository&) -> Result<void> {
            main_working.set();
            // Another repository's operation runs while this one holds its lock.
            if (!other_working.wait()) return fail(ErrorKind::Internal, "the other repository never ran");
            release_main.wait();
            return {};
        });
    });
    ASSERT_TRUE(main_working.wait());
    auto in_other = std::async(std::launch::async, [&] {
        return run_operation(*state, other_id, params(), [&](const Repository&) -> Result<void> {
            other_working.set();
            return {};
        });
    });
    // Finishes while the main operation still holds its own lock, since release_main has not been
    // set yet.
    EXPECT_TRUE(in_other.get().has_value());

    std::atomic<bool> linked_ran_early{false};
    auto in_linked = std::async(std::launch::async, [&] {
        return run_operation(*state, linked_id, params(), [&](const Repository& linked) -> Result<void> {
            if (!release_main.is_set()) linked_ran_early = true;
            // Shows that this really is a linked worktree: it has its own git folder but shares
            // the common one, and the lock's key is made from the common folder.
            EXPECT_NE(linked.git_dir, linked.common_dir);
            return {};
        });
    });
    // The three are the map's entry, the main operation and the linked one waiting behind it; the
    // other repository's operation has an entry of its own and doesn't count here.
    ASSERT_TRUE(wait_for_holders(*state, repo.dir() / ".git", 3));  // the same entry as the main working tree
    EXPECT_TRUE(is_held(*state, repo.dir() / ".git"));
    release_main.set();
    EXPECT_TRUE(in_main.get().has_value());
    EXPECT_TRUE(in_linked.get().has_value());
    EXPECT_FALSE(linked_ran_early);
    // Three ids were used but only two entries exist, one for the main and linked working trees
    // together and one for the other repository. Entries remain after their operations end.
    EXPECT_EQ(state->repository_locks.lock()->size(), 2u);
}
