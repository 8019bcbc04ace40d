/*
 * Checks branch names and runs the git commands that create, switch, rename and delete branches.
 * Each changing body fills in OperationParams (kind, summary and, where commits could be lost from
 * view, a checkpoint target) and hands run_operation a lambda with the git work. Inside the lambda
 * the preconditions come first, so that bad input gets a precise message, and then
 * run_branch_command starts git and translates its refusal. The checks and the git run are
 * separate processes, so git's own refusal still has to be handled after a check has passed.
 */
#include "operations/branches.hpp"

#include <fmt/format.h>

#include "git/exec.hpp"
#include "operations/runner.hpp"
#include "repository/object_id.hpp"
#include "repository/registry.hpp"
#include "repository/state.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

// Used for both git checks in branch_name_problem, so the user sees one sentence whichever of them
// refuses the name.
constexpr std::string_view kInvalidBranchName =
    "That is not a valid branch name. Avoid characters such as ~ ^ : ? * [ \\ and sequences such as .. or @{.";
constexpr std::string_view kHeadOrSpaces = "A branch name cannot be HEAD or contain spaces.";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Walks the text one character at a time, so multi-byte spaces such as U+00A0 can be found as well
// as the ASCII ones.
bool has_unicode_whitespace(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // Starts at 1 so that the scan has a step to take if decoding sets no length.
        std::size_t length = 1;
        const auto c = decode_utf8_at(text, pos, length);
        if (c && is_unicode_whitespace(*c)) return true;
        pos += length;
    }
    return false;
}

AppError bare_refusal() {
    return make_error(ErrorKind::Unsupported, "A bare repository has no working tree to switch.");
}

AppError no_such_branch(std::string_view name) {
    return make_error(ErrorKind::InvalidInput, fmt::format("There is no local branch named {}.", name));
}

// The name problem as a command's error.
Result<void> require_usable_name(const std::filesystem::path& root, std::string_view name) {
    // The check has three outcomes: TRY passes on a failed git run, a problem becomes
    // InvalidInput, and no problem is success.
    if (auto problem = TRY(branch_name_problem(root, name))) return fail(ErrorKind::InvalidInput, std::move(*problem));
    return {};
}

// An existing local branch to switch to or rename; a leading dash is never looked up.
Result<void> require_local_branch(const std::filesystem::path& root, std::string_view name) {
    // The dash test comes first and short-circuits the git run. The callers later pass the name to
    // git as a bare argument, where a leading dash would be read as an option.
    if (name.starts_with('-') || !TRY(local_branch_exists(root, name))) return fail(no_such_branch(name));
    return {};
}

// A full hexadecimal id cannot be mistaken for an option or a revision expression when it is put
// on git's command line.
Result<void> require_object_id(std::string_view id) {
    if (!is_full_object_id(id)) return fail(invalid_object_id());
    return {};
}

}  // namespace

Result<bool> local_branch_exists(const std::filesystem::path& root, std::string_view name) {
    // With --verify, show-ref takes the exact full ref path and does not match by trailing parts,
    // so "main" cannot match refs/heads/team/main. Exit 1 means that the ref is missing and is an
    // answer; codes other than 0 and 1 are left to run_git_checked as failures.
    auto out = TRY(run_git_checked(GitCommand::in(root)
                                       .args_from({"show-ref", "--verify", "--quiet"})
                                       .arg("refs/heads/" + std::string(name))
                                       .ok_codes({0, 1})));
    return out.status == 0;
}

// The tests run from cheap to costly, and the first hit is the one reported. The empty, dash and
// HEAD cases need no git process and get their own sentences; the dash case must also come before
// the name is passed to git as an argument.
Result<std::optional<std::string>> branch_name_problem(const std::filesystem::path& root, std::string_view name) {
    using Problem = std::optional<std::string>;
    if (name.empty()) return Problem("Enter a branch name.");
    if (name.starts_with('-')) return Problem("A branch name cannot start with a dash.");
    if (name == "HEAD" || has_unicode_whitespace(name)) return Problem(std::string(kHeadOrSpaces));
    // Git exits with 128 for a malformed name here, so that code has to be accepted for it to
    // become a problem and not an error.
    auto checked = TRY(run_git_checked(GitCommand::in(root)
                                           .args_from({"check-ref-format", "--branch"})
                                           .arg(std::string(name))
                                           .ok_codes({0, 1, 128})));
    if (checked.status != 0) return Problem(std::string(kInvalidBranchName));
    // --branch also expands shorthand: "@{-1}" passes it when there is a previous branch. The full
    // ref is therefore tested with the literal text, which refs/heads/@{-1} fails because a ref
    // name cannot contain "@{".
    if (!TRY(is_valid_ref_name(root, "refs/heads/" + std::string(name)))) return Problem(std::string(kInvalidBranchName));
    // Asked last, because only a well-formed name can be looked up sensibly.
    if (TRY(local_branch_exists(root, name))) return Problem(fmt::format("A branch named {} already exists.", name));
    return Problem();
}

AppError branch_failure_error(std::string_view git_text, std::string_view message) {
    return with_detail(make_error(ErrorKind::OperationFailed, std::string(message)), git_text);
}

// Recognises git's refusals by phrases in its error output. The tests run top to bottom and the
// first match wins, so a new phrase must not also match the text of a later case. The arguments
// are passed as given; callers must have checked names and ids before.
Result<void> run_branch_command(const std::filesystem::path& root, const std::vector<std::string>& args,
                                std::string_view headline) {
    // Refusals exit with 1 or 128, so both are accepted here and explained below. Only a run that
    // ends in some other way leaves through TRY.
    const GitOutput out = TRY(run_git_checked(GitCommand::in(root).args_from(args).ok_codes({0, 1, 128})));
    if (out.status == 0) return {};

    const std::string text = output_text_trimmed(out.stderr_bytes);
    // Matching uses the lower-cased copy; the detail shown to the user keeps git's own spelling.
    const std::string lower = ascii_lower(text);
    const auto refusal = [&](std::string_view message, std::vector<std::string> recovery = {}) {
        AppError error = branch_failure_error(text, message);
        error.recovery = std::move(recovery);
        return fail(std::move(error));
    };
    if (contains(lower, "would be overwritten")) {
        return refusal("Switching would overwrite changes in your working tree, so nothing was switched.",
                       {"Commit your changes first, or stash them in a terminal. The app never stashes or discards "
                        "them for you."});
    }
    // Git versions word this differently, so both phrases are tested. The word "already" matters:
    // a refused delete may say only "used by worktree", and that has to fall through to the delete
    // case below.
    if (contains(lower, "already used by worktree") || contains(lower, "is already checked out at")) {
        return refusal("That branch is checked out in another worktree.",
                       {"Switch that worktree to a different branch first, or work on the branch there."});
    }
    if (contains(lower, "not fully merged")) {
        return refusal("The branch has commits that are not merged anywhere else, so it was not deleted.",
                       {"Merge the branch first. To throw its commits away, delete it in a terminal with git branch "
                        "-D, knowing they will be hard to find again."});
    }
    // Needs both parts, since "cannot delete branch" alone does not say that a checkout is the
    // reason.
    if (contains(lower, "cannot delete branch") && (contains(lower, "checked out") || contains(lower, "used by worktree"))) {
        return refusal("You cannot delete a branch that is checked out, here or in another worktree.",
                       {"Switch that worktree to another branch first."});
    }
    // Reached even after the name check when another process creates the branch between the check
    // and this run.
    if (contains(lower, "already exists")) return refusal("A branch with that name already exists.");
    if (contains(lower, "resolve your current index first") || contains(lower, "you are in the middle")) {
        return refusal("Another operation (such as a merge or rebase) is in progress.", {"Finish or abort it first."});
    }
    // A lock left or held by another git process is reported as "File exists", which the "already
    // exists" test above does not match. The whole output goes to the general classifier because
    // this failure is not specific to branches.
    if (contains(lower, ".lock") && contains(lower, "file exists")) return fail(classify_git_failure(out));
    return refusal(headline);
}

// Also used for summaries before the id has been checked, so it must cope with arbitrary text. For
// example "0123456789" gives "0123456".
std::string short_object_id(std::string_view object_id) {
    if (object_id.size() <= 7) return std::string(object_id);
    // The size test above makes index 7 valid. A byte of the form 10xxxxxx continues a UTF-8
    // character: 0xA9 & 0xC0 is 0x80, so a cut before it would leave half a character and the
    // whole text is returned.
    const auto eighth = static_cast<unsigned char>(object_id[7]);
    if ((eighth & 0xC0) == 0x80) return std::string(object_id);
    return std::string(object_id.substr(0, 7));
}

Result<void> create_branch_at(const Repository& repository, std::string_view name, std::string_view start_id,
                              bool switch_to) {
    TRY(require_usable_name(repository.root, name));
    TRY(require_object_id(start_id));
    // Creating a branch without switching needs no working tree, so this path also serves bare
    // repositories and the bare test comes only after it. --no-track keeps the user's git
    // configuration from adding an upstream.
    if (!switch_to) {
        return run_branch_command(repository.root, {"branch", "--no-track", std::string(name), std::string(start_id)},
                                  kBranchNotCreated);
    }
    if (repository.is_bare) return fail(bare_refusal());
    // Creates and switches in one git command, so a refused switch, for example over local
    // changes, does not leave a new branch behind.
    return run_branch_command(repository.root,
                              {"switch", "--no-guess", "--no-track", "-c", std::string(name), std::string(start_id)},
                              kBranchNotCreated);
}

Result<std::optional<std::string>> get_branch_name_problem_body(AppState& state, std::string_view repository_id,
                                                                std::string_view name) {
    // Only resolves the repository and asks; it does not go through run_operation like the bodies
    // below.
    const Repository repository = TRY(resolve_repository(state, repository_id));
    return branch_name_problem(repository.root, name);
}

Result<void> create_branch_body(AppState& state, std::string_view repository_id, const std::string& name,
                                const std::string& start_id, bool switch_to) {
    // The summary is worded as a finished action because it is fixed before git runs. The lambda
    // borrows the arguments by reference, which is fine only while run_operation calls it before
    // returning.
    OperationParams params;
    params.kind = "createBranch";
    params.summary = switch_to ? fmt::format("Created and switched to {}", name) : fmt::format("Created branch {}", name);
    return run_operation(state, repository_id, params, [&](const Repository& repository) {
        return create_branch_at(repository, name, start_id, switch_to);
    });
}

Result<void> switch_branch_body(AppState& state, std::string_view repository_id, const std::string& name) {
    OperationParams params;
    params.kind = "switch";
    params.summary = fmt::format("Switched to {}", name);
    // Leaving a detached HEAD can strand commits that no branch, tag or remote branch reaches.
    // This target protects them and yields no checkpoint in the ordinary case of leaving a branch.
    params.checkpoint = CheckpointTarget::unreachable_detached_head();
    return run_operation(state, repository_id, params, [&](const Repository& repository) -> Result<void> {
        if (repository.is_bare) return fail(bare_refusal());
        // Gives the plain "no local branch" message. --no-guess below then keeps git from creating
        // a branch out of a remote one with the same name if the local branch vanishes in between.
        TRY(require_local_branch(repository.root, name));
        return run_branch_command(repository.root, {"switch", "--no-guess", name}, kBranchNotSwitched);
    });
}

Result<void> checkout_commit_body(AppState& state, std::string_view repository_id, const std::string& object_id) {
    OperationParams params;
    params.kind = "checkout";
    params.summary = fmt::format("Checked out {}", short_object_id(object_id));
    // Same risk as in switch_branch_body: moving off a detached HEAD may leave its commits without
    // a ref.
    params.checkpoint = CheckpointTarget::unreachable_detached_head();
    return run_operation(state, repository_id, params, [&](const Repository& repository) -> Result<void> {
        if (repository.is_bare) return fail(bare_refusal());
        TRY(require_object_id(object_id));
        // switch refuses a bare commit id unless --detach states that no branch is wanted.
        return run_branch_command(repository.root, {"switch", "--detach", object_id}, kCommitNotCheckedOut);
    });
}

Result<void> track_remote_branch_body(AppState& state, std::string_view repository_id, const std::string& remote_ref,
                                      const std::string& name) {
    constexpr std::string_view kRemotesPrefix = "refs/remotes/";
    // Only for the summary: refs/remotes/origin/main reads as origin/main. A text without the
    // prefix is kept whole here and refused inside the operation.
    const std::string_view short_remote =
        std::string_view(remote_ref).starts_with(kRemotesPrefix) ? std::string_view(remote_ref).substr(kRemotesPrefix.size())
                                                                 : std::string_view(remote_ref);
    OperationParams params;
    params.kind = "createBranch";
    params.summary = fmt::format("Created {} from {}", name, short_remote);
    return run_operation(state, repository_id, params, [&](const Repository& repository) -> Result<void> {
        if (repository.is_bare) return fail(bare_refusal());
        TRY(require_usable_name(repository.root, name));
        // One message for a wrong prefix, a malformed ref and a missing ref, since for the user
        // each means the same thing.
        const auto missing = [] { return fail(ErrorKind::InvalidInput, "That remote branch does not exist."); };
        // Besides limiting the source to remote branches, the prefix guarantees that the argument
        // does not begin with a dash.
        if (!remote_ref.starts_with(kRemotesPrefix)) return missing();
        if (!TRY(is_valid_ref_name(repository.root, remote_ref))) return missing();
        auto probe = TRY(run_git_checked(
            GitCommand::in(repository.root).args_from({"show-ref", "--verify", "--quiet"}).arg(remote_ref).ok_codes({0, 1})));
        if (probe.status != 0) return missing();
        // The full ref is passed, so a local branch or tag with a similar short name cannot be
        // picked instead.
        return run_branch_command(repository.root, {"switch", "--no-guess", "-c", name, "--track", remote_ref},
                                  kBranchNotCreated);
    });
}

Result<void> rename_branch_body(AppState& state, std::string_view repository_id, const std::string& old_name,
                                const std::string& new_name) {
    OperationParams params;
    params.kind = "renameBranch";
    params.summary = fmt::format("Renamed {} to {}", old_name, new_name);
    return run_operation(state, repository_id, params, [&](const Repository& repository) -> Result<void> {
        // The old name is checked first, so a missing branch is reported before any problem with
        // the new name. Renaming a branch to its own name is refused as already existing.
        TRY(require_local_branch(repository.root, old_name));
        TRY(require_usable_name(repository.root, new_name));
        // No checkpoint is set, because the commits stay reachable under the new name.
        return run_branch_command(repository.root, {"branch", "--move", old_name, new_name}, kBranchNotRenamed);
    });
}

Result<void> delete_branch_body(AppState& state, std::string_view repository_id, const std::string& name) {
    OperationParams params;
    params.kind = "deleteBranch";
    params.summary = fmt::format("Deleted branch {}", name);
    // Deleting removes the ref that names the tip, so the branch itself is what the checkpoint
    // protects.
    params.checkpoint = CheckpointTarget::ref("refs/heads/" + name);
    return run_operation(state, repository_id, params, [&](const Repository& repository) -> Result<void> {
        if (!TRY(local_branch_exists(repository.root, name))) return fail(no_such_branch(name));
        // --delete without force lets git refuse unmerged work, which run_branch_command reports
        // through its "not fully merged" case.
        return run_branch_command(repository.root, {"branch", "--delete", name}, kBranchNotDeleted);
    });
}

}  // namespace tsl
