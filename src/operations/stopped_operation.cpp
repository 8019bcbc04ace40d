/*
 * Moves an operation git has stopped in forward, or backs out of it, by running the matching git
 * subcommand with --continue or --abort. The two _body functions write the activity summary, then
 * hand continue_work or abort_work to run_operation, which calls it with the resolved repository
 * while holding the operation lock. Both works ask stopped_operation_command again what is in
 * progress, so they act on the git directory's state at that moment and not on the summary's
 * wording. Continuing replaces the runner's usual trust check with require_trust_for_continue,
 * while aborting keeps the usual one.
 */
#include "operations/stopped_operation.hpp"

#include <optional>

#include <fmt/format.h>

#include "git/exec.hpp"
#include "operations/runner.hpp"
#include "repository/registry.hpp"
#include "repository/trust.hpp"

namespace tsl {

namespace {

constexpr std::string_view kTerminalOnly = "This kind of operation can only be finished in a terminal.";

// These words are for people and can differ from git's subcommands: "patch series" is not
// something git can be called with. The names passed to git come from stopped_operation_command.
std::string_view label_of(std::optional<InProgressOperation> operation) {
    if (!operation) return "operation";
    switch (*operation) {
        case InProgressOperation::Merge: return "merge";
        case InProgressOperation::Rebase: return "rebase";
        case InProgressOperation::ApplyMailbox: return "patch series";
        case InProgressOperation::CherryPick: return "cherry-pick";
        case InProgressOperation::Revert: return "revert";
        case InProgressOperation::Bisect: return "bisect";
    }
    return "operation";
}

// git's standard error of a failed run as the detail of `message`.
AppError git_refused(std::string message, const GitOutput& out) {
    return with_detail(make_error(ErrorKind::OperationFailed, std::move(message)), output_text_trimmed(out.stderr_bytes));
}

// Accepts 1 and 128 as well as 0, so a refusal by git comes back as output whose status and
// standard error the caller can judge.
Result<GitOutput> run_subcommand(const Repository& repository, const std::string& subcommand, std::string_view option) {
    return run_git_checked(GitCommand::in(repository.root).arg(subcommand).arg(std::string(option)).ok_codes({0, 1, 128}));
}

Result<void> continue_work(const Repository& repository) {
    const auto [operation, subcommand] = TRY(stopped_operation_command(repository.git_dir));
    // Asked before the merge case below, so a merge with open conflicts is told about the
    // conflicts first and sent to the Changes view only once they are resolved.
    if (TRY(has_unmerged_paths(repository.root))) {
        return fail(ErrorKind::OperationFailed, "Some files still have conflicts.",
                    {"Resolve them, mark them as resolved, then continue."});
    }
    if (operation == InProgressOperation::Merge) {
        return fail(ErrorKind::Unsupported, "Finish a merge by committing it from the Changes view.");
    }
    const GitOutput out = TRY(run_subcommand(repository, subcommand, "--continue"));
    bool succeeded = out.status == 0;
    // A non-zero exit need not be a failure. If a rebase gets past its first conflict and stops at
    // a later commit, the operation is still Rebase and there are unmerged paths again, so this
    // counts as success. Still stopped without unmerged paths, or no longer in the same operation,
    // stays a failure with git's own text.
    if (!succeeded && operation_in_progress(repository.git_dir) == operation) {
        // Still stopped in it: git went on and stopped again at new conflicts.
        succeeded = TRY(has_unmerged_paths(repository.root));
    }
    if (!succeeded) return fail(git_refused(fmt::format("The {} could not continue.", subcommand), out));
    return {};
}

Result<void> abort_work(const Repository& repository) {
    // Unlike continuing, this lets a merge through and does not look for unmerged paths, since
    // aborting is a way out of conflicts.
    const auto [operation, subcommand] = TRY(stopped_operation_command(repository.git_dir));
    const GitOutput out = TRY(run_subcommand(repository, subcommand, "--abort"));
    if (out.status != 0) return fail(git_refused(fmt::format("The {} could not be aborted.", subcommand), out));
    return {};
}

}  // namespace

std::string stopped_operation_label(AppState& state, std::string_view repository_id) {
    auto repository = resolve_repository(state, repository_id);
    if (!repository) return "operation";
    return std::string(label_of(operation_in_progress(repository->git_dir)));
}

Result<std::pair<InProgressOperation, std::string>> stopped_operation_command(const std::filesystem::path& git_dir) {
    const auto operation = operation_in_progress(git_dir);
    if (!operation) return fail(ErrorKind::OperationFailed, "No operation is in progress.");
    switch (*operation) {
        case InProgressOperation::Merge: return std::pair{*operation, std::string("merge")};
        case InProgressOperation::Rebase: return std::pair{*operation, std::string("rebase")};
        case InProgressOperation::CherryPick: return std::pair{*operation, std::string("cherry-pick")};
        case InProgressOperation::Revert: return std::pair{*operation, std::string("revert")};
        // Both leave the switch for the refusal below it, so neither ever yields a subcommand.
        case InProgressOperation::ApplyMailbox:
        case InProgressOperation::Bisect: break;
    }
    return fail(ErrorKind::Unsupported, std::string(kTerminalOnly));
}

Result<bool> has_unmerged_paths(const std::filesystem::path& folder) {
    // The filter lists unmerged paths alone, so any output at all means yes and the NUL-separated
    // names need no parsing.
    auto out = TRY(run_git_checked(GitCommand::in(folder).args_from({"diff", "--name-only", "--diff-filter=U", "-z"})));
    return !out.stdout_bytes.empty();
}

Result<void> require_trust_for_continue(const Repository& repository) {
    if (repository.trusted) return {};
    const auto findings = TRY(list_repository_programs(repository));
    if (!findings.empty()) return fail(trust_required_error(findings));
    return {};
}

Result<void> continue_operation_body(AppState& state, std::string_view repository_id) {
    OperationParams params;
    params.kind = "continue";
    // Read before the work runs: once the continue has finished the operation, the label would
    // fall back to "operation".
    params.summary = fmt::format("Continued the {}", stopped_operation_label(state, repository_id));
    params.trust_gate = require_trust_for_continue;
    return run_operation(state, repository_id, params, continue_work);
}

Result<void> abort_operation_body(AppState& state, std::string_view repository_id) {
    OperationParams params;
    params.kind = "abort";
    params.summary = fmt::format("Aborted the {}", stopped_operation_label(state, repository_id));
    return run_operation(state, repository_id, params, abort_work);
}

}  // namespace tsl
