/*
 * Plans and carries out an overwriting push by driving git and reading its machine output.
 * force_push_plan resolves the branch and destination, then compares the local branch with the
 * remote-tracking ref. force_push_body builds that plan again to name the operation and its
 * checkpoint, sets the credential, and hands force_push_work to run_operation. The object id from
 * the caller travels through unchanged and becomes the lease, so git itself decides whether the
 * remote still stands where the caller saw it.
 */
#include "remote/force_push.hpp"

#include <fmt/format.h>

#include "git/exec.hpp"
#include "operations/runner.hpp"
#include "remote/network.hpp"
#include "repository/registry.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

// Full ids only: 40 hex digits for SHA-1 or 64 for SHA-256. An empty string is refused too, which
// matters because an empty lease value has a meaning of its own in force_push_work.
bool is_lease_object_id(std::string_view text) { return (text.size() == 40 || text.size() == 64) && is_hex(text); }

Result<PushResult> force_push_work(const Repository& repository, const std::optional<std::string>& expected) {
    const auto& root = repository.root;
    auto branch = TRY(current_branch(root));
    auto destination = TRY(push_destination(root, branch));
    // Left empty when no id was expected. Git reads an empty value after the colon as "this ref
    // must not exist yet", so a branch that appeared on the remote in the meantime still stops the
    // push.
    std::string lease_value;
    if (expected) {
        if (!is_lease_object_id(*expected)) return fail(ErrorKind::InvalidInput, "Invalid object id.");
        lease_value = *expected;
    }
    auto command = TRY(run_git_network(repository, destination.remote, true));
    // The porcelain format is what porcelain_up_to_date and porcelain_rejected read below. The
    // submodule option overrides any push.recurseSubmodules setting, so only this repository is
    // pushed.
    command.arg("push").arg("--porcelain").arg("--recurse-submodules=no");
    // The lease names the destination branch, which can differ from the local one: pushing local
    // topic to remote main gives refs/heads/main here and refs/heads/topic:refs/heads/main as the
    // refspec.
    command.arg(fmt::format("--force-with-lease=refs/heads/{}:{}", destination.branch, lease_value));
    command.arg(destination.remote).arg(fmt::format("refs/heads/{}:refs/heads/{}", branch, destination.branch));
    // Statuses 1 and 128 are let through so that the code below can tell a lost lease, a server
    // rejection and a network failure apart.
    auto output = TRY(run_git_checked(std::move(command).ok_codes({0, 1, 128})));

    const std::string out = lossy_utf8(output.stdout_bytes);
    const std::string destination_text = fmt::format("{}/{}", destination.remote, destination.branch);
    if (output.status == 0) return PushResult{destination_text, porcelain_up_to_date(out)};

    const std::string match = push_match_text(out, output.stderr_bytes);
    const std::string detail = push_detail_text(output.stdout_bytes, output.stderr_bytes);
    // Git reports a lost lease as a rejected ref as well, so this test has to come before the
    // general rejection or the advice to fetch would not be given.
    if (match.find("stale info") != std::string::npos) {
        return fail(with_detail(
            make_error(ErrorKind::OperationFailed,
                       fmt::format("{} changed since you last fetched, so nothing was overwritten.", destination_text),
                       {"Fetch, look at what is new on the remote, and decide again. Someone may have pushed work you "
                        "would otherwise erase."}),
            detail));
    }
    if (porcelain_rejected(out)) {
        return fail(with_detail(make_error(ErrorKind::OperationFailed, "The remote rejected the force push.",
                                           {"The branch may be protected on the server. The remote's message above "
                                            "explains why."}),
                                detail));
    }
    return fail(classify_git_network_error(output, "The force push did not complete."));
}

}  // namespace

Result<std::uint64_t> count_commits(const std::filesystem::path& root, std::string_view revision) {
    auto output = TRY(run_git_checked(GitCommand::in(root).args_from({"rev-list", "--count", revision})));
    const std::string text = output_text(output.stdout_bytes);
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    return parse_decimal(digits).value_or(0);
}

Result<ForcePushPlan> force_push_plan(AppState& state, std::string_view repository_id) {
    auto repository = TRY(resolve_repository(state, repository_id));
    const auto& root = repository.root;
    ForcePushPlan plan;
    plan.branch = TRY(current_branch(root));
    auto destination = TRY(push_destination(root, plan.branch));
    plan.destination = fmt::format("{}/{}", destination.remote, destination.branch);

    const std::string tracking = fmt::format("refs/remotes/{}/{}", destination.remote, destination.branch);
    // With --quiet a missing ref gives status 1 and no message, which is an expected result here.
    // The ^{commit} suffix makes git resolve the ref to a commit.
    auto tip = TRY(run_git_checked(GitCommand::in(root)
                                       .args_from({"rev-parse", "--verify", "--quiet", "--end-of-options", tracking + "^{commit}"})
                                       .ok_codes({0, 1})));
    const std::string local = "refs/heads/" + plan.branch;
    if (tip.status != 0) {
        // Without a tracking ref nothing is known to be dropped, so remote_tip stays empty,
        // dropping_total stays 0 and the whole history of the local branch counts as added.
        plan.adding_total = TRY(count_commits(root, local));
        return plan;
    }
    plan.remote_tip = output_text(tip.stdout_bytes);
    // A..B selects commits reachable from B but not from A. This direction gives the remote
    // commits that would be lost; the reversed range further down gives those gained.
    const std::string range = fmt::format("{}..{}", local, *plan.remote_tip);
    auto log = TRY(run_git_checked(GitCommand::in(root).args_from(
        {"log", "-z", "--no-show-signature", "--format=%H%x00%s", fmt::format("--max-count={}", kForcePushDroppingListed), range})));
    plan.dropping = parse_commit_subjects(log.stdout_bytes);
    // Counted separately because the list is capped: with 73 dropped commits, dropping holds 50
    // entries and dropping_total is 73.
    plan.dropping_total = TRY(count_commits(root, range));
    plan.adding_total = TRY(count_commits(root, fmt::format("{}..{}", *plan.remote_tip, local)));
    return plan;
}

Result<PushResult> force_push_body(AppState& state, std::string_view repository_id,
                                   const std::optional<std::string>& expected) {
    // Only the names from this fresh plan are used. Its remote_tip must not replace expected,
    // because a fetch since the user's confirmation may have moved the tracking ref.
    auto plan = TRY(force_push_plan(state, repository_id));
    OperationParams params{.kind = "forcePush",
                           .summary = fmt::format("Force-pushed {} to {}", plan.branch, plan.destination),
                           .checkpoint = CheckpointTarget::ref("refs/remotes/" + plan.destination)};
    set_git_credential(load_git_credential(state.github));
    return run_operation(state, repository_id, params,
                         [&](const Repository& repository) { return force_push_work(repository, expected); });
}

nlohmann::ordered_json force_push_plan_to_json(const ForcePushPlan& plan) {
    nlohmann::ordered_json out{
        {"branch", plan.branch},
        {"destination", plan.destination},
        {"remoteTip", plan.remote_tip ? nlohmann::ordered_json(*plan.remote_tip) : nlohmann::ordered_json(nullptr)}};
    serialize_commit_subjects(out, "dropping", plan.dropping);
    out["droppingTotal"] = plan.dropping_total;
    out["addingTotal"] = plan.adding_total;
    return out;
}

}  // namespace tsl
