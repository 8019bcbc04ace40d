/*
 * Carries out a stored preview on the real repository. execute_operation_body takes the preview
 * from the store and gives execute_preview to the operation runner; that function checks the
 * preview, switches branch if needed, and lets run_kind build the git command from the preview's
 * plan. A bool travels back up through these calls, false for completed and true for stopped with
 * conflicts, and becomes an ExecuteOutcome only at the top. Failures travel separately as errors,
 * with git's standard error attached where it explains them.
 */
#include "preview/execute.hpp"

#include <fmt/format.h>

#include "git/version.hpp"
#include "operations/runner.hpp"
#include "preview/store.hpp"
#include "repository/fingerprint.hpp"
#include "repository/object_id.hpp"
#include "repository/state.hpp"
#include "base/text.hpp"

namespace tsl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBranchPrefix = "refs/heads/";

bool git_at_least_2_45(std::uint32_t major, std::uint32_t minor) { return (major == 2 && minor >= 45) || major >= 3; }

// Used before a plan's id becomes a git argument: a full object id cannot be taken for an option.
Result<void> require_object_id(std::string_view text) {
    if (!is_full_object_id(text)) return fail(invalid_object_id());
    return {};
}

// Runs a kind's command and judges it.
Result<bool> run_step(const Repository& repository, std::vector<std::string> args, std::string_view headline) {
    auto output = TRY(run_git_lenient(repository.root, std::move(args)));
    return step_outcome(repository.git_dir, output, headline);
}

Result<bool> run_kind(const Repository& repository, const Preview& preview, std::uint32_t major, std::uint32_t minor) {
    const PreviewPlan& plan = preview.plan;
    if (std::holds_alternative<MergeOperation>(preview.operation)) {
        // --no-edit keeps git from opening an editor, and --no-autostash overrides a user setting
        // that would stash local changes.
        std::vector<std::string> args{"merge", "--no-edit", "--no-stat", "--no-autostash"};
        // Holds git to the shape the plan names: --ff-only refuses to create a merge commit, while
        // --no-ff creates one even where a fast-forward would do.
        if (plan.fast_forward) {
            args.emplace_back("--ff-only");
        } else {
            args.insert(args.end(), {"--no-ff", "-m", plan.merge_message});
        }
        args.push_back(plan.source_id);
        return run_step(repository, std::move(args), "The merge did not start.");
    }
    if (std::holds_alternative<RebaseOperation>(preview.operation)) {
        TRY(require_object_id(plan.base_id));
        // rebase.updateRefs=false keeps other branches that point into the range where they are,
        // and --no-fork-point makes git use base_id as given without consulting the reflog.
        // --keep-empty keeps commits that were empty from the start, while --empty=drop removes
        // those that become empty on the new base.
        return run_step(repository,
                        {"-c", "rebase.updateRefs=false", "rebase", "--merge", "--no-autostash", "--no-fork-point",
                         "--keep-empty", "--empty=drop", plan.base_id},
                        "The rebase did not start.");
    }
    if (std::holds_alternative<CherryPickOperation>(preview.operation)) {
        // All ids are checked before git starts, so a malformed one cannot end the run after some
        // commits were already picked.
        for (const auto& id : plan.commit_ids) TRY(require_object_id(id));
        std::vector<std::string> args{"cherry-pick", "--allow-empty"};
        // cherry-pick knows --empty only from Git 2.45 on; an older git would reject the whole
        // command.
        if (plan.drop_empty_picks && git_at_least_2_45(major, minor)) args.emplace_back("--empty=drop");
        args.insert(args.end(), plan.commit_ids.begin(), plan.commit_ids.end());
        return run_step(repository, std::move(args), "The cherry-pick did not start.");
    }
    const auto& squash = std::get<SquashOperation>(preview.operation);
    TRY(squash_commits(repository.root, preview, squash.message));
    // A squash replays nothing, so it cannot stop at conflicts: it either succeeded or already
    // returned an error.
    return false;
}

}  // namespace

std::string_view execute_outcome_text(ExecuteOutcome outcome) {
    return outcome == ExecuteOutcome::Completed ? "completed" : "conflicts";
}

Result<GitOutput> run_git_lenient(const fs::path& folder, std::vector<std::string> args) {
    GitCommand command = GitCommand::in(folder);
    command.args = std::move(args);
    // git uses non-zero exits for conflicts as well as for refusals, so these codes come back as
    // output for the caller to tell apart.
    command.accepted_codes = {0, 1, 2, 128};
    return run_git_checked(std::move(command));
}

AppError classify_operation_failure(const GitOutput& output, std::string_view headline) {
    const std::string text = output_text_trimmed(output.stderr_bytes);
    const std::string lowered = ascii_lower(text);
    if (lowered.find("would be overwritten") != std::string::npos) {
        return with_detail(make_error(ErrorKind::OperationFailed, "Untracked files would be overwritten, so nothing was changed.",
                                      {"Move or delete the files Git names, then try again."}),
                           text);
    }
    // Both parts are needed: a message such as "Unable to create 'index.lock': File exists"
    // matches, while one that merely names a .lock file does not.
    if (lowered.find(".lock") != std::string::npos && lowered.find("exists") != std::string::npos) {
        return classify_git_failure(output);
    }
    return with_detail(make_error(ErrorKind::OperationFailed, std::string(headline)), text);
}

Result<bool> step_outcome(const fs::path& git_dir, const GitOutput& output, std::string_view headline) {
    if (output.status == 0) return false;
    // The exit code alone does not tell conflicts from a command that never started; an operation
    // left in the git directory does.
    if (operation_in_progress(git_dir)) return true;
    return fail(classify_operation_failure(output, headline));
}

// Makes one commit that has the branch tip's tree and base_id as its parent, then points the
// branch at it. With base B and commits C1, C2, C3, the new commit holds exactly C3's files on top
// of B, so the working tree needs no update.
Result<void> squash_commits(const fs::path& folder, const Preview& preview, std::string_view message) {
    const PreviewPlan& plan = preview.plan;
    TRY(require_object_id(plan.target_tip));
    TRY(require_object_id(plan.base_id));
    if (plan.commit_ids.empty()) return fail(ErrorKind::Internal, "Nothing to squash.");
    // commit_ids runs from newest to oldest, so the last entry supplies the author.
    const std::string& oldest = plan.commit_ids.back();
    TRY(require_object_id(oldest));

    GitCommand author_query = GitCommand::in(folder);
    author_query.args = {"log", "-1", "--no-show-signature", "--format=%an%x00%ae%x00%ad", "--date=raw", oldest};
    auto author = TRY(run_git_checked(std::move(author_query)));
    const std::string text = output_text(author.stdout_bytes);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits at the NULs and always adds the remainder as a last piece. Name, email and date give
    // three pieces even if one is empty, while empty output gives a single piece and is refused
    // below.
    while (true) {
        std::size_t end = text.find('\0', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (pieces.size() < 3) return fail(ErrorKind::Internal, "Could not read the original author.");

    GitCommand commit = GitCommand::in(folder);
    commit.args = {"commit-tree", "-p", plan.base_id, "-F", "-", plan.target_tip + "^{tree}"};
    commit.accepted_codes = {0, 128};
    // Only the author is carried over from the old commit; the committer is left to git.
    commit.with_env("GIT_AUTHOR_NAME", pieces[0]);
    commit.with_env("GIT_AUTHOR_EMAIL", pieces[1]);
    commit.with_env("GIT_AUTHOR_DATE", pieces[2]);
    // The message goes in through standard input ("-F -"), trimmed and ended by exactly one
    // newline.
    commit.stdin_bytes = std::string(trim_unicode_whitespace(message)) + "\n";
    auto created = TRY(run_git_checked(std::move(commit)));
    if (created.status == 128) return fail(classify_git_failure(created));
    const std::string new_id = output_text(created.stdout_bytes);
    TRY(require_object_id(new_id));

    // The last argument is the value the ref must still have. If the branch has moved away from
    // target_tip, git refuses and the new commit stays unreferenced.
    auto moved = TRY(run_git_lenient(folder, {"update-ref", "-m", "tessellary: squash", plan.target_ref, new_id, plan.target_tip}));
    if (moved.status != 0) return fail(classify_operation_failure(moved, "The branch was not updated."));
    return {};
}

Result<bool> execute_preview(const Repository& repository, const Preview& preview, std::uint32_t git_major,
                             std::uint32_t git_minor) {
    if (TRY(repository_snapshot_id(repository)) != preview.snapshot_id) return fail(stale_preview_error());
    if (!preview.executable) {
        return fail(ErrorKind::OperationFailed,
                    preview.blockers.empty() ? std::string("This operation cannot run.") : preview.blockers.front());
    }
    const std::string& target_ref = preview.plan.target_ref;
    // The prefix has 11 characters, so 12 is the shortest ref with a branch name: "refs/heads/x"
    // passes. A name starting with '-' is refused because git switch would read it as an option.
    if (target_ref.size() < 12 || !target_ref.starts_with(kBranchPrefix) || target_ref[kBranchPrefix.size()] == '-') {
        return fail(ErrorKind::Internal, "The preview has no target branch.");
    }
    const std::string branch = target_ref.substr(kBranchPrefix.size());
    if (preview.switches_branch) {
        // --no-guess stops git from creating a branch out of a remote-tracking one with the same
        // name when the local branch is gone.
        auto switched = TRY(run_git_lenient(repository.root, {"switch", "--no-guess", branch}));
        if (switched.status != 0) {
            return fail(classify_operation_failure(switched, fmt::format("Could not switch to {}, so nothing was run.", branch)));
        }
    }
    // Returns before the check below, because a stopped operation may not have moved the branch
    // yet.
    if (TRY(run_kind(repository, preview, git_major, git_minor))) return true;

    GitCommand check = GitCommand::in(repository.root);
    check.args = {"rev-parse", "--verify", "--quiet", target_ref};
    check.accepted_codes = {0, 1};
    auto tip = TRY(run_git_checked(std::move(check)));
    // Exit 0 does not prove an effect: a merge that finds everything up to date also exits 0 and
    // leaves the branch at its old tip.
    if (output_text(tip.stdout_bytes) == preview.plan.target_tip) {
        return fail(ErrorKind::OperationFailed,
                    fmt::format("Git finished without moving {}, so the operation did not take effect.", branch));
    }
    return false;
}

Result<ExecuteOutcome> execute_operation_body(AppState& state, std::string_view repository_id,
                                              std::string_view preview_id) {
    // Taken before the remaining steps, so a failure in any of them still uses the preview up and
    // a new one has to be built.
    const Preview preview = TRY(take_stored_preview(state, preview_id, repository_id));
    const auto git_info = TRY(ensure_git_version(state));
    OperationParams params{.kind = std::string(operation_kind_name(preview.operation)),
                           .summary = preview.title,
                           .checkpoint = CheckpointTarget::ref(preview.plan.target_ref)};
    const bool conflicts = TRY(run_operation(state, repository_id, params, [&](const Repository& repository) {
        return execute_preview(repository, preview, git_info.version.major, git_info.version.minor);
    }));
    return conflicts ? ExecuteOutcome::Conflicts : ExecuteOutcome::Completed;
}

}  // namespace tsl
