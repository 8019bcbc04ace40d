/*
 * Pushes the branch HEAD is on as one explicit refspec and turns git's answer into a result or an
 * error the user can act on. push_body sets the credential, then runs push_branch inside an
 * operation. The destination comes either from the user's target, checked in push_branch, or from
 * git's configuration through push_destination, which builds on branch_upstream and
 * current_branch. A failed push is sorted by its output: a ref marked as rejected is told apart
 * from a push that never got that far.
 */
#include "remote/push.hpp"

#include <fmt/format.h>

#include "git/exec.hpp"
#include "base/json_reader.hpp"
#include "operations/runner.hpp"
#include "remote/network.hpp"
#include "remote/remotes.hpp"
#include "repository/state.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

AppError invalid_branch_name() { return make_error(ErrorKind::InvalidInput, "That is not a valid branch name."); }

// Stops at the first match. The piece after a final newline is tested too, so for "a\n" the test
// may see "a" and then "", and must cope with an empty view.
template <class Fn>
bool any_line(std::string_view text, Fn&& test) {
    while (true) {
        const auto newline = text.find('\n');
        if (test(text.substr(0, newline))) return true;
        if (newline == std::string_view::npos) return false;
        text.remove_prefix(newline + 1);
    }
}

}  // namespace

Result<std::string> current_branch(const std::filesystem::path& root) {
    auto head = TRY(resolve_head(root));
    if (head.branch) return head.branch->short_name;
    return fail(ErrorKind::OperationFailed, "HEAD is not on a branch, so there is nothing to pull into or push.",
                {"Switch to a branch first."});
}

Result<void> check_remote_name(const std::filesystem::path& root, std::string_view name) {
    // A leading "-" is refused even if such a remote exists, because push_branch passes the name
    // to git as a bare argument, where it would read as an option.
    if (!name.starts_with('-')) {
        for (const auto& remote : TRY(list_remotes_with_urls(root))) {
            if (remote.name == name) return {};
        }
    }
    return fail(ErrorKind::InvalidInput, fmt::format("There is no remote named {}.", name));
}

Result<Upstream> branch_upstream(const std::filesystem::path& root) {
    auto branch = TRY(current_branch(root));
    // Git prints the upstream ref, a NUL and the remote's name, for example
    // "refs/remotes/origin/main", NUL, "origin". An unborn branch has no ref to match, so the
    // output is empty and the result is NoUpstream.
    auto output = TRY(run_git_checked(GitCommand::in(root).args_from(
        {"for-each-ref", "--format=%(upstream)%00%(upstream:remotename)", "refs/heads/" + branch})));
    const std::string text = output_text(output.stdout_bytes);
    const auto nul = text.find('\0');
    std::string upstream = text.substr(0, nul);
    std::string remote;
    if (nul != std::string::npos) {
        const auto rest = std::string_view(text).substr(nul + 1);
        remote = std::string(rest.substr(0, rest.find('\0')));
    }
    if (upstream.empty()) {
        return fail(ErrorKind::NoUpstream, fmt::format("{} has no upstream branch to pull from.", branch),
                    {"Push the branch first to choose where it lives on a remote."});
    }
    std::optional<std::string> remote_name;
    // "." is git's name for the repository itself: the upstream is then a local branch, and
    // push_destination refuses it.
    if (!remote.empty() && remote != ".") remote_name = std::move(remote);
    return Upstream{std::move(branch), std::move(upstream), std::move(remote_name)};
}

// The branch passed in must be the one HEAD is on: the upstream is looked up from HEAD, while this
// name only picks the merge setting and fills the message.
Result<PushDestination> push_destination(const std::filesystem::path& root, std::string_view branch) {
    auto upstream = branch_upstream(root);
    if (!upstream) {
        // The kind stays NoUpstream so callers can still tell this case apart; only the text
        // changes, from pulling to pushing.
        if (upstream.error().kind == ErrorKind::NoUpstream) {
            return fail(ErrorKind::NoUpstream, fmt::format("{} has not been pushed yet.", branch),
                        {"Choose a remote and a branch name to push to."});
        }
        return fail(upstream.error());
    }
    if (!upstream->remote) {
        return fail(remote_error("The upstream of this branch is another local branch, so there is no remote to push to."));
    }
    TRY(check_remote_name(root, *upstream->remote));
    // The merge setting holds the name on the remote, which can differ from the local one: with
    // "refs/heads/release", a local main goes to release. The prefix is 11 characters long, and
    // push_branch puts it back in its refspec.
    auto merge = TRY(run_git_checked(GitCommand::in(root).args_from({"config", "--get", fmt::format("branch.{}.merge", branch)})));
    std::string merge_value = output_text(merge.stdout_bytes);
    if (merge_value.size() > 10 && merge_value.starts_with("refs/heads/")) merge_value.erase(0, 11);
    return PushDestination{*upstream->remote, std::move(merge_value)};
}

bool porcelain_up_to_date(std::string_view stdout_text) {
    return any_line(stdout_text, [](std::string_view line) { return line.starts_with('='); });
}

bool porcelain_rejected(std::string_view stdout_text) {
    return any_line(stdout_text, [](std::string_view line) { return line.starts_with('!'); });
}

std::string push_match_text(std::string_view stdout_text, std::string_view stderr_bytes) {
    return ascii_lower(std::string(stdout_text) + "\n" + output_text_trimmed(stderr_bytes));
}

std::string push_detail_text(std::string_view stdout_bytes, std::string_view stderr_bytes) {
    return output_text_trimmed(stdout_bytes) + "\n" + output_text_trimmed(stderr_bytes);
}

Result<PushResult> push_branch(const Repository& repository, const std::optional<PushTarget>& target) {
    const auto& root = repository.root;
    auto branch = TRY(current_branch(root));

    PushDestination destination;
    if (target) {
        TRY(check_remote_name(root, target->remote));
        // Tested on the bare name, because the check below sees it behind "refs/heads/", where a
        // leading "-" is no longer at the start.
        if (target->branch.starts_with('-')) return fail(invalid_branch_name());
        if (!TRY(is_valid_ref_name(root, "refs/heads/" + target->branch))) return fail(invalid_branch_name());
        destination = {target->remote, target->branch};
    } else {
        destination = TRY(push_destination(root, branch));
    }

    // Full ref names on both sides keep git from matching a tag of the same name. Pushing main to
    // release gives "refs/heads/main:refs/heads/release".
    const std::string refspec = fmt::format("refs/heads/{}:refs/heads/{}", branch, destination.branch);
    auto command = TRY(run_git_network(repository, destination.remote, true));
    command.arg("push").arg("--porcelain").arg("--recurse-submodules=no");
    // Records the chosen target as the upstream, so that a later push without a target finds it
    // through push_destination.
    if (target) command.arg("--set-upstream");
    command.arg(destination.remote).arg(refspec);
    // Git exits with 1 for a rejected ref and 128 for a fatal error. Both are let through here so
    // that the output can be sorted below.
    auto output = TRY(run_git_checked(std::move(command).ok_codes({0, 1, 128})));

    const std::string out = lossy_utf8(output.stdout_bytes);
    const std::string destination_text = fmt::format("{}/{}", destination.remote, destination.branch);
    if (output.status == 0) return PushResult{destination_text, porcelain_up_to_date(out)};

    // Without a "!" line no ref was refused, so the failure is treated as one of the connection or
    // of git itself.
    if (!porcelain_rejected(out)) return fail(classify_git_network_error(output, "The push did not complete."));
    const std::string match = push_match_text(out, output.stderr_bytes);
    const std::string detail = push_detail_text(output.stdout_bytes, output.stderr_bytes);
    // Git says "fetch first" when the remote's commit is not known locally and "non-fast-forward"
    // when it is; pulling is the advice for both. The text was lower-cased, so these phrases must
    // stay in lower case.
    if (match.find("fetch first") != std::string::npos || match.find("non-fast-forward") != std::string::npos) {
        return fail(with_detail(
            make_error(ErrorKind::OperationFailed,
                       fmt::format("{} has commits that your branch does not have, so the push was rejected.", destination_text),
                       {"Pull first to bring those commits in, then push again. If you rebased or amended commits that "
                        "were already pushed, use Force push instead."}),
            detail));
    }
    return fail(with_detail(make_error(ErrorKind::OperationFailed, "The remote rejected the push.",
                                       {"The remote's message above explains why, for example a protected branch or a "
                                        "failed check."}),
                            detail));
}

Result<PushResult> push_body(AppState& state, std::string_view repository_id, const std::optional<PushTarget>& target) {
    set_git_credential(load_git_credential(state.github));
    const std::string summary = target ? fmt::format("Pushed to {}", target->remote) : std::string("Pushed");
    return run_operation(state, repository_id, {.kind = "push", .summary = summary},
                         [&](const Repository& repository) { return push_branch(repository, target); });
}

// Accepts an object or a two-element array with the remote first. Every failure goes through the
// invalid helper, which ties the message to this argument's key.
ArgResult<std::optional<PushTarget>> read_push_target(const CommandArgs& args, std::string_view key) {
    auto value = TRY_ARG(args.optional_value(key));
    if (!value) return std::optional<PushTarget>();
    const auto invalid = [&](std::string description) { return std::unexpected(args.invalid(key, description)); };
    if (value->is_array()) {
        if (value->size() != 2) return invalid(invalid_length_text(value->size(), "struct PushTarget with 2 elements"));
        auto remote = read_json_string((*value)[0]);
        if (!remote) return invalid(remote.error());
        auto branch = read_json_string((*value)[1]);
        if (!branch) return invalid(branch.error());
        return std::optional<PushTarget>(PushTarget{*remote, *branch});
    }
    if (!value->is_object()) return invalid(invalid_type_text(*value, "struct PushTarget"));
    PushTarget target;
    // Fields are read in this order, so a missing remote is reported before a missing branch.
    // Other keys in the object are ignored.
    for (const auto* field : {"remote", "branch"}) {
        auto found = value->find(field);
        if (found == value->end()) return invalid(missing_field_text(field));
        auto text = read_json_string(*found);
        if (!text) return invalid(text.error());
        (std::string_view(field) == "remote" ? target.remote : target.branch) = std::move(*text);
    }
    return std::optional<PushTarget>(std::move(target));
}

nlohmann::ordered_json push_result_to_json(const PushResult& result) {
    return {{"destination", result.destination}, {"upToDate", result.up_to_date}};
}

}  // namespace tsl
