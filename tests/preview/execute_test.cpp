// The Git work of previewed execution on crafted plans: version-dependent cherry-pick options, the
// effect check, a squash whose branch moved, and the classification of failed steps.
#include <gtest/gtest.h>

#include "preview/builder.hpp"
#include "preview/execute.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;

namespace {

// Only the version is filled in and the other fields keep their defaults, so a plan can be built
// for a stated Git version by passing this to build_preview.
GitInfo git_info_of(std::uint32_t major, std::uint32_t minor) {
    GitInfo info;
    info.version = {major, minor, 0};
    return info;
}

// Stands for a Git run that exited with status 1 and wrote only to stderr, which is the text the
// classifier reads.
GitOutput failed_output(std::string stderr_text) {
    GitOutput output;
    output.status = 1;
    output.stderr_bytes = std::move(stderr_text);
    return output;
}

}  // namespace

// The first picked commit adds a.txt with content main already has, so picking it changes nothing.
// Under 2.44 the run stops there and reports conflicts; from 2.45 on the pick is dropped and the
// second one goes through.
TEST(ExecutePreview, DropsPicksThatBecomeEmptyOnlyFromGit245On) {
    struct Case {
        std::uint32_t major, minor;
        bool conflicts;
    };
    // The 3.0 row guards the comparison itself: its minor number 0 is below 45, so a test on the
    // minor number alone would wrongly treat it as too old.
    for (const Case& c : {Case{2, 44, true}, Case{2, 45, false}, Case{3, 0, false}}) {
        TempDir dir;
        TestRepo repo(dir / "r");
        repo.commit_file("f.txt", "base\n", "base");
        repo.branch("topic");
        repo.switch_to("topic");
        const std::string same = repo.commit_file("a.txt", "a\n", "same change");
        const std::string other = repo.commit_file("b.txt", "b\n", "other change");
        repo.switch_to("main");
        repo.commit_file("a.txt", "a\n", "same change upstream");
        const Repository repository = describe_repository(repo);
        // Each case is planned for 2.47, so drop_empty_picks is true throughout and the version
        // given to execute_preview is the one thing that varies.
        auto preview = build_preview(repository, "r", CherryPickOperation{{same, other}, "main"}, git_info_of(2, 47)).value();
        ASSERT_TRUE(preview.plan.drop_empty_picks);
        ASSERT_TRUE(preview.executable);
        // The result holds a bool saying whether Git stopped for the user. Such a stop is a value
        // and not an error, so success is asserted before the bool is compared.
        auto ran = execute_preview(repository, preview, c.major, c.minor);
        ASSERT_TRUE(ran) << format_app_error(ran.error());
        EXPECT_EQ(*ran, c.conflicts) << c.major << "." << c.minor;
        // Git keeps this file while a cherry-pick is stopped midway, which confirms the returned
        // bool from the state of the repository.
        EXPECT_EQ(fs::exists(repo.dir() / ".git/CHERRY_PICK_HEAD"), c.conflicts);
    }
}

// The steps share one repository and their order matters: the squash preview has to be built
// before the extra commit is made, or its plan would already know the new tip.
TEST(ExecutePreview, AStepThatMovesNothingOrABranchThatMovedIsAnError) {
    TempDir dir;
    TestRepo repo(dir / "r");
    const std::string base = repo.commit_file("f.txt", "base\n", "base");
    repo.commit_file("g.txt", "g\n", "two");
    const std::string tip = repo.commit_file("h.txt", "h\n", "three");
    const Repository repository = describe_repository(repo);

    // A fast-forward merge of the tip itself exits 0 without moving the branch.
    auto merge = build_preview(repository, "r", MergeOperation{"refs/heads/main", "main", false}, git_info_of(2, 47)).value();
    // The plan is forced past the gate by hand, because a preview that is not executable is
    // refused before Git gets to run.
    merge.executable = true;
    merge.blockers.clear();
    merge.plan.fast_forward = true;
    merge.plan.source_id = tip;
    EXPECT_EQ(execute_preview(repository, merge, 2, 47).error(),
              make_error(ErrorKind::OperationFailed, "Git finished without moving main, so the operation did not take effect."));

    auto squash = build_preview(repository, "r", SquashOperation{"main", base, "both"}, git_info_of(2, 47)).value();
    ASSERT_TRUE(squash.executable);
    // Main moves on after the squash was planned. Calling squash_commits directly goes round the
    // fingerprint check, so this reaches the later refusal to update a branch that is no longer
    // where the plan expects it.
    repo.commit_file("i.txt", "i\n", "moved on");
    auto refused = squash_commits(repo.dir(), squash, "both");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::OperationFailed);
    EXPECT_EQ(refused.error().message, "The branch was not updated.");
    // The fingerprint check comes first when run as a whole.
    EXPECT_EQ(execute_preview(repository, squash, 2, 47).error().kind, ErrorKind::StalePreview);

    // A snapshot id taken after the move gets this copy past the fingerprint check, so the run
    // reaches the check of the target ref.
    auto no_target = squash;
    no_target.snapshot_id = build_preview(repository, "r", SquashOperation{"main", base, "x"}, git_info_of(2, 47))->snapshot_id;
    // In turn: a branch prefix with no name, a tag, a name starting with a dash and no ref at all.
    // None of them may be used as a branch to update.
    for (const char* ref : {"refs/heads/", "refs/tags/v1", "refs/heads/-x", ""}) {
        no_target.plan.target_ref = ref;
        EXPECT_EQ(execute_preview(repository, no_target, 2, 47).error(),
                  make_error(ErrorKind::Internal, "The preview has no target branch."))
            << ref;
    }
    // The loop left target_ref empty, yet the error is about the operation and not the branch, so
    // the executable flag is tested before the target.
    no_target.executable = false;
    no_target.blockers.clear();
    EXPECT_EQ(execute_preview(repository, no_target, 2, 47).error(),
              make_error(ErrorKind::OperationFailed, "This operation cannot run."));

    auto empty = squash;
    empty.plan.commit_ids.clear();
    EXPECT_EQ(squash_commits(repo.dir(), empty, "m").error(), make_error(ErrorKind::Internal, "Nothing to squash."));
    // The commit list is still empty here, but the error changes from "Nothing to squash." to the
    // invalid id, which shows that ids are checked before the list is. A symbolic name such as
    // HEAD does not count as an id.
    empty.plan.base_id = "HEAD";
    EXPECT_EQ(squash_commits(repo.dir(), empty, "m").error(), make_error(ErrorKind::InvalidInput, "Invalid object id."));
}

// The class is chosen from the wording of stderr. Known wordings replace the caller's headline
// with a message of their own, and other text keeps the headline.
TEST(ExecutePreview, ClassifiesFailedSteps) {
    const std::string headline = "Could not switch to topic, so nothing was run.";
    auto overwritten = classify_operation_failure(
        failed_output("error: The following untracked working tree files would be overwritten by checkout:\n\tx\n"), headline);
    EXPECT_EQ(overwritten.message, "Untracked files would be overwritten, so nothing was changed.");
    EXPECT_EQ(overwritten.recovery, std::vector<std::string>{"Move or delete the files Git names, then try again."});
    EXPECT_TRUE(overwritten.detail);

    auto locked = classify_operation_failure(
        failed_output("fatal: Unable to create '/r/.git/index.lock': File exists.\n"), headline);
    EXPECT_EQ(locked.message, "The repository is locked by another Git process.");

    // This wording matches neither special case, so the headline stands and Git's text moves to
    // the detail, without its final newline.
    auto other = classify_operation_failure(failed_output("error: Your local changes to the following files would be lost\n"), headline);
    EXPECT_EQ(other.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(other.message, headline);
    EXPECT_EQ(other.detail, "error: Your local changes to the following files would be lost");
    // Output of blanks alone trims to nothing, and the detail is then left unset instead of
    // holding an empty string.
    EXPECT_FALSE(classify_operation_failure(failed_output("  \n"), headline).detail);
}
