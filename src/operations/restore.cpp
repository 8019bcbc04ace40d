/*
 * Plans and carries out the return to a checkpoint. restore_plan gathers the ref's current value,
 * the commits it would leave behind and a reason for refusal; get_restore_plan_body returns that
 * for display, and restore_in_place computes it afresh before moving anything.
 * restore_checkpoint_body finds the stored row, then runs either restore_in_place or
 * create_branch_at inside run_operation. The value the user saw comes back as
 * RestoreTarget::expected and is compared with the fresh plan, which stops a restore based on an
 * outdated view.
 */
#include "operations/restore.hpp"

#include <fmt/format.h>

#include "git/exec.hpp"
#include "git/version.hpp"
#include "base/json_reader.hpp"
#include "operations/branches.hpp"
#include "operations/checkpoints.hpp"
#include "operations/ref_snapshot.hpp"
#include "operations/runner.hpp"
#include "repository/object_id.hpp"
#include "repository/registry.hpp"
#include "repository/state.hpp"
#include "repository/worktrees.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

constexpr std::string_view kRestoreReflog = "tessellary: restore checkpoint";
constexpr std::string_view kRemotesPrefix = "refs/remotes/";
constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kNotKept = "The checkpoint's commit is no longer kept by the repository.";

GitCommand git_in(const std::filesystem::path& folder, std::initializer_list<std::string_view> args) {
    return GitCommand::in(folder).args_from(args);
}

// rev-list --count output: digits with at most one leading '+'; anything else counts as 0.
std::uint64_t parse_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return parse_decimal(text).value_or(0);
}

// The first `count` characters of a UTF-8 text (all of it when shorter).
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
        // `length` receives the byte size of the character at pos, so the cut never falls inside a
        // decoded character and `count` limits characters, not bytes.
        std::size_t length = 1;
        decode_utf8_at(text, pos, length);
        pos += length;
    }
    return std::string(text.substr(0, pos));
}

// Cuts only the branch prefix: refs/heads/main becomes main, while HEAD or refs/tags/v1 stays
// whole.
std::string short_ref_name(std::string_view ref_name) {
    if (ref_name.starts_with(kHeadsPrefix)) ref_name.remove_prefix(kHeadsPrefix.size());
    return std::string(ref_name);
}

// The other worktree that has the branch checked out; moving the branch under it would leave its
// index and files disagreeing with its HEAD.
Result<std::optional<std::string>> checked_out_elsewhere(const Repository& repository, std::string_view ref_name,
                                                         const GitVersion& git) {
    // Only names under refs/heads/ are compared with the worktrees' branches, so any other ref
    // returns before the list is read.
    if (!ref_name.starts_with(kHeadsPrefix)) return std::optional<std::string>();
    const auto worktrees = TRY(list_worktrees(repository.root, git.major, git.minor));
    for (const auto& worktree : worktrees) {
        if (worktree.is_current || worktree.branch != ref_name) continue;
        return std::optional<std::string>(
            fmt::format("{} is checked out in the worktree at {}; switch that worktree to another branch first.",
                        short_ref_name(ref_name), worktree.path));
    }
    return std::optional<std::string>();
}

// Returns the first reason that applies, so the order of the checks decides which message the user
// gets; nullopt lets a restore in place go ahead. It reads plan.checkpoint and plan.checked_out,
// which must be filled before the call.
Result<std::optional<std::string>> blocked_reason(const Repository& repository, const RestorePlan& plan,
                                                  const GitVersion& git) {
    const auto& row = plan.checkpoint.row;
    if (!plan.checkpoint.available) return std::optional<std::string>(kNotKept);
    if (auto stopped = operation_in_progress(repository.git_dir)) {
        return std::optional<std::string>(
            fmt::format("A {} is in progress. Finish or abort it first.", ascii_lower(operation_name(*stopped))));
    }
    if (row.ref_name.starts_with(kRemotesPrefix)) {
        return std::optional<std::string>(
            "This was a remote branch before a force push. Create a branch from it, then push that if you need the "
            "old version back.");
    }
    if (repository.is_bare && plan.checked_out) {
        return std::optional<std::string>("A bare repository has no working tree to restore.");
    }
    // `current` is empty for a missing ref and then differs from the target, so a deleted branch
    // is not refused here.
    if (plan.checkpoint.current == row.target) {
        return std::optional<std::string>("The branch already points at this checkpoint.");
    }
    // When this folder itself has the ref checked out, the restore moves its index and files along
    // with the ref, so the other worktrees are not searched.
    if (plan.checked_out) return std::optional<std::string>();
    return checked_out_elsewhere(repository, row.ref_name, git);
}

// The failure of the one git command of a restore in place (exit status 1 or 128).
AppError restore_refused(const GitOutput& out) {
    const std::string text = output_text_trimmed(out.stderr_bytes);
    // Git's wording selects the message: reset --keep reports "not uptodate" and switch reports
    // "would be overwritten" when local changes are in the way. Both outcomes keep git's text as
    // the detail.
    if (text.find("not uptodate") != std::string::npos || text.find("would be overwritten") != std::string::npos) {
        return with_detail(make_error(ErrorKind::OperationFailed,
                                      "Restoring would overwrite uncommitted changes, so nothing was restored.",
                                      {"Commit your changes first, or restore the checkpoint to a new branch."}),
                           text);
    }
    return with_detail(make_error(ErrorKind::OperationFailed, "The checkpoint was not restored."), text);
}

}  // namespace

void serialize_commit_subjects(nlohmann::ordered_json& object, std::string_view field,
                               const std::vector<CommitSubject>& commits) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& commit : commits) {
        nlohmann::ordered_json entry;
        entry["id"] = commit.id;
        entry["subject"] = commit.subject;
        list.push_back(std::move(entry));
    }
    object[std::string(field)] = std::move(list);
}

std::vector<CommitSubject> parse_commit_subjects(std::string_view output) {
    std::vector<CommitSubject> commits;
    // NUL separates fields as well as records, so the input alternates id and subject. For a1 NUL
    // Fix NUL b2 NUL Add, the first pass yields a1 with Fix; the second finds b2 and no further
    // NUL, so Add runs to the end. A closing NUL leaves pos at the end and adds no empty entry. An
    // empty subject is kept.
    std::size_t pos = 0;
    while (pos < output.size()) {
        const std::size_t id_end = output.find('\0', pos);
        if (id_end == std::string_view::npos || id_end == pos) break;
        CommitSubject commit{lossy_utf8(output.substr(pos, id_end - pos)), {}};
        pos = id_end + 1;
        const std::size_t subject_end = output.find('\0', pos);
        if (subject_end == std::string_view::npos) {
            commit.subject = lossy_utf8(output.substr(pos));
            commits.push_back(std::move(commit));
            break;
        }
        commit.subject = lossy_utf8(output.substr(pos, subject_end - pos));
        commits.push_back(std::move(commit));
        pos = subject_end + 1;
    }
    return commits;
}

nlohmann::ordered_json restore_plan_to_json(const RestorePlan& plan) {
    nlohmann::ordered_json out;
    out["checkpoint"] = checkpoint_to_json(plan.checkpoint);
    out["checkedOut"] = plan.checked_out;
    serialize_commit_subjects(out, "leaving", plan.leaving);
    out["leavingTotal"] = plan.leaving_total;
    // The key is written in both cases, with null meaning that a restore in place is not refused.
    out["blocked"] = plan.blocked ? nlohmann::ordered_json(*plan.blocked) : nlohmann::ordered_json(nullptr);
    return out;
}

Result<RestorePlan> restore_plan(const Repository& repository, const CheckpointRow& checkpoint, const GitVersion& git) {
    const auto& folder = repository.root;
    RestorePlan plan;
    plan.checkpoint = TRY(checkpoint_availability(folder, checkpoint));
    // This refers into the plan, so plan.checkpoint must not be reassigned while `current` is in
    // use.
    const auto& current = plan.checkpoint.current;

    if (checkpoint.ref_name == "HEAD") {
        plan.checked_out = true;
    } else {
        // A ref counts as checked out only when HEAD names exactly that ref: with HEAD on
        // refs/heads/main, a checkpoint of refs/heads/dev gives false. A detached HEAD yields an
        // object id, which matches no ref name.
        plan.checked_out = TRY(head_snapshot_value(folder)) == checkpoint.ref_name;
    }
    // If a checkpoint of HEAD is restored while HEAD is on a branch, HEAD is detached and the
    // branch stays put. No commits are left behind then, so the listing below is skipped.
    const bool head_on_branch = checkpoint.ref_name == "HEAD" && TRY(head_is_branch(folder));

    if (current && *current != checkpoint.target && !head_on_branch) {
        // The stored target goes into a range argument: never let it read as an option.
        if (!is_full_object_id(checkpoint.target)) return fail(invalid_object_id());
        // The range holds commits reachable from the current value but not from the target. If the
        // ref stood at A and has since gained B and C, the count is 2 and the list is C, B. If the
        // ref was moved back to an ancestor of the target, the range is empty.
        const std::string range = checkpoint.target + ".." + *current;
        const auto counted = TRY(run_git_checked(git_in(folder, {"rev-list", "--count"}).arg(range)));
        plan.leaving_total = parse_count(output_text(counted.stdout_bytes));
        // The list is cut at kLeavingShown, which is why the total is counted separately: 120
        // commits give a total of 120 and 50 entries. --no-show-signature keeps signature text,
        // which the user's configuration may turn on, out of the NUL-separated output.
        const auto logged = TRY(run_git_checked(
            git_in(folder, {"log", "-z", "--no-show-signature", "--format=%H%x00%s",
                            fmt::format("--max-count={}", kLeavingShown)})
                .arg(range)));
        plan.leaving = parse_commit_subjects(logged.stdout_bytes);
    }

    // This comes last because blocked_reason needs the availability and checked_out set above. A
    // blocked plan still carries its commit list.
    plan.blocked = TRY(blocked_reason(repository, plan, git));
    return plan;
}

Result<void> restore_in_place(const Repository& repository, const CheckpointRow& checkpoint,
                              const std::optional<std::string>& expected, const GitVersion& git) {
    const auto& folder = repository.root;
    const RestorePlan plan = TRY(restore_plan(repository, checkpoint, git));
    if (plan.blocked) return fail(ErrorKind::OperationFailed, *plan.blocked);
    // Two empty values agree, meaning the ref was missing then and still is; an empty value
    // against an id counts as a change.
    if (expected != plan.checkpoint.current) {
        return fail(ErrorKind::StalePreview, "The branch changed after you looked at it, so nothing was restored.",
                    {"Review the checkpoint again."});
    }
    // The ref name and the target come from the stored row and become plain git arguments below,
    // so both are checked before a command is built.
    TRY(require_protectable_ref(checkpoint.ref_name));
    if (!is_full_object_id(checkpoint.target)) return fail(invalid_object_id());

    GitCommand command = GitCommand::in(folder);
    // HEAD is on a branch now, so it is detached onto the target; a reset here would move that
    // branch instead.
    if (checkpoint.ref_name == "HEAD" && TRY(head_is_branch(folder))) {
        command.args = {"switch", "--detach", "--quiet", checkpoint.target};
        command.with_env("GIT_REFLOG_ACTION", std::string(kRestoreReflog));
    } else if (plan.checked_out) {
        // Handles the branch HEAD is on, and a HEAD that is still detached. --keep makes git fail
        // instead of overwriting a locally changed file that differs between the two commits. The
        // environment variable names the reflog entry, as reset takes no message for it.
        command.args = {"reset", "--keep", "--quiet", checkpoint.target};
        command.with_env("GIT_REFLOG_ACTION", std::string(kRestoreReflog));
    } else {
        // A compare-and-swap against what the user saw; the empty old value requires the ref to be
        // missing.
        command.args = {"update-ref", "-m", std::string(kRestoreReflog), checkpoint.ref_name, checkpoint.target,
                        expected.value_or("")};
    }
    // Accepting 1 and 128 brings the output back here, so that restore_refused can build the
    // message from stderr.
    command.accepted_codes = {0, 1, 128};
    const auto out = TRY(run_git_checked(std::move(command)));
    if (out.status != 0) return fail(restore_refused(out));
    return {};
}

std::expected<RestoreTarget, std::string> restore_target_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type_text(value, "internally tagged enum RestoreTarget"));
    const auto kind = value.find("kind");
    if (kind == value.end()) return std::unexpected(missing_field_text("kind"));
    auto tag = read_json_string(*kind);
    if (!tag) return std::unexpected(std::move(tag).error());
    RestoreTarget target;
    if (*tag == "inPlace") {
        target.kind = RestoreTarget::Kind::InPlace;
        const auto expected = value.find("expected");
        // A missing `expected` and a null one both leave the field empty, which restore_in_place
        // reads as "the ref did not exist when the user looked".
        if (expected != value.end() && !expected->is_null()) {
            auto text = read_json_string(*expected);
            if (!text) return std::unexpected(std::move(text).error());
            target.expected = std::move(*text);
        }
        return target;
    }
    if (*tag == "newBranch") {
        target.kind = RestoreTarget::Kind::NewBranch;
        const auto name = value.find("name");
        // Unlike `expected`, `name` has no default, so leaving it out is an error.
        if (name == value.end()) return std::unexpected(missing_field_text("name"));
        auto text = read_json_string(*name);
        if (!text) return std::unexpected(std::move(text).error());
        target.name = std::move(*text);
        return target;
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected `inPlace` or `newBranch`", *tag));
}

std::string restore_summary(const CheckpointRow& checkpoint, const RestoreTarget& target) {
    const std::string short_name = short_ref_name(checkpoint.ref_name);
    if (target.kind == RestoreTarget::Kind::InPlace) {
        return fmt::format("Restored {} to {}", short_name, first_characters(checkpoint.target, 7));
    }
    return fmt::format("Created {} from the checkpoint of {}", target.name, short_name);
}

Result<RestorePlan> get_restore_plan_body(AppState& state, std::string_view repository_id,
                                          std::string_view checkpoint_id) {
    const auto row = TRY(find_checkpoint(state.database, repository_id, checkpoint_id));
    if (!row) return fail(checkpoint_missing_error());
    const Repository repository = TRY(resolve_repository(state, repository_id));
    const GitInfo git = TRY(ensure_git_version(state));
    // The plan is computed outside the operation runner, so the repository may change before the
    // user acts on it; restore_in_place checks for that.
    return restore_plan(repository, *row, git.version);
}

Result<void> restore_checkpoint_body(AppState& state, std::string_view repository_id, std::string_view checkpoint_id,
                                     const RestoreTarget& target) {
    const auto found = TRY(find_checkpoint(state.database, repository_id, checkpoint_id));
    if (!found) return fail(checkpoint_missing_error());
    const CheckpointRow& row = *found;
    const bool in_place = target.kind == RestoreTarget::Kind::InPlace;

    OperationParams params;
    params.kind = "restore";
    params.summary = restore_summary(row, target);
    // Restoring in place moves the ref, so its present value gets a checkpoint first. A new branch
    // leaves the ref alone and asks for none.
    if (in_place) params.checkpoint = CheckpointTarget::ref(row.ref_name);
    // Keeping the new checkpoint prunes older ones, and this id exempts the checkpoint being
    // restored from that.
    params.keep_checkpoint = row.id;

    // The work captures row, target and state by reference, so it must finish before this function
    // returns.
    return run_operation(state, repository_id, params, [&](const Repository& repository) -> Result<void> {
        if (in_place) return restore_in_place(repository, row, target.expected, TRY(ensure_git_version(state)).version);
        // No plan is computed for a new branch, so a checkpoint whose ref is no longer intact has
        // to be refused here.
        if (!TRY(checkpoint_ref_intact(repository.root, row))) return fail(ErrorKind::OperationFailed, std::string(kNotKept));
        return create_branch_at(repository, target.name, row.target, false);
    });
}

}  // namespace tsl
