/*
 * Fetches from remotes and brings the current branch up to its upstream. Both bodies refresh the
 * credential slot and then work inside an operation. A pull refuses bare repositories and
 * unfinished operations, fetches if the upstream has a remote, counts the commits on either side
 * and only then picks a fast-forward, merge or rebase. Conflicts are a normal outcome, not an
 * error, and leave the operation in progress for the user to finish. An error after the fetch does
 * not undo the fetch.
 */
#include "remote/pull.hpp"

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "operations/runner.hpp"
#include "remote/network.hpp"
#include "remote/push.hpp"
#include "repository/state.hpp"
#include "repository/status.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

std::string_view mode_label(PullMode mode) {
    switch (mode) {
        case PullMode::FastForwardOnly: return "fast-forward only";
        case PullMode::Merge: return "merge";
        case PullMode::Rebase: return "rebase";
    }
    return "";
}

// These strings are the "outcome" values in pull_result_to_json, so changing one changes what the
// front end receives.
std::string_view outcome_name(PullOutcome outcome) {
    switch (outcome) {
        case PullOutcome::UpToDate: return "upToDate";
        case PullOutcome::FastForwarded: return "fastForwarded";
        case PullOutcome::Merged: return "merged";
        case PullOutcome::Rebased: return "rebased";
        case PullOutcome::Conflicts: return "conflicts";
    }
    return "";
}

// An unsigned 32-bit count with an optional leading "+"; anything else is 0.
std::uint32_t read_count(std::string_view piece) {
    // "+7" and "7" both give 7. 4294967295 is the largest count kept; 4294967296 no longer fits 32
    // bits and gives 0 instead of a wrapped number.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    auto value = parse_decimal(piece);
    if (!value || *value > 0xFFFFFFFFull) return 0;
    return static_cast<std::uint32_t>(*value);
}

// The text split at runs of Unicode white space.
std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        auto c = decode_utf8_at(text, pos, length);
        if (c && is_unicode_whitespace(*c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            // A string that was moved from has an unspecified value, so it is cleared before the
            // next piece is collected.
            current.clear();
        } else {
            current.append(text.substr(pos, length));
        }
        pos += length;
    }
    // The last piece has no white space after it when the text ends directly. "2\t5" yields "2"
    // and "5" only because of this line.
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// The merge, rebase or nothing that follows the fetch and the counts (steps 9 to 14).
Result<PullResult> integrate_upstream(const Repository& repository, const Upstream& upstream, PullMode mode) {
    const auto& root = repository.root;
    const std::string display = upstream_display_name(upstream.upstream);

    // "^{commit}" makes sure that the name leads to a commit. Status 1 is the quiet answer for a
    // missing ref and gets its own explanation; without this check the count below would fail with
    // git's raw message.
    auto check = TRY(run_git_checked(
        GitCommand::in(root).args_from({"rev-parse", "--verify", "--quiet", upstream.upstream + "^{commit}"}).ok_codes({0, 1})));
    if (check.status != 0) {
        return fail(ErrorKind::OperationFailed, fmt::format("The upstream branch {} no longer exists.", display),
                    {"It may have been deleted on the remote. Push the branch to recreate it, or choose another "
                     "upstream in a terminal."});
    }

    const auto [ahead, behind] = TRY(count_ahead_behind(root, upstream.upstream));
    // Also covers a branch that is only ahead: with 3 unpushed commits and none to fetch there is
    // nothing to integrate.
    if (behind == 0) return PullResult{PullOutcome::UpToDate, display};

    // With no commits of its own the branch can simply move forward, so the chosen mode plays no
    // part here, and even Merge or Rebase reports FastForwarded.
    if (ahead == 0) {
        // --no-autostash everywhere: a user's merge.autoStash or rebase.autoStash would otherwise
        // stash the changes in the way and put them back with conflict markers.
        auto output = TRY(run_git_checked(GitCommand::in(root)
                                              .args_from({"merge", "--ff-only", "--no-autostash", "--no-stat", upstream.upstream})
                                              .ok_codes({0, 1, 2, 128})));
        if (output.status == 0) return PullResult{PullOutcome::FastForwarded, display};
        return fail(classify_pull_failure(output, "The branch was not fast-forwarded."));
    }

    GitOutput output;
    std::string_view headline;
    PullOutcome done = PullOutcome::Merged;
    switch (mode) {
        // Reached only when both sides have commits. With 1 ahead and 3 behind the text reads
        // "main and origin/main have diverged: 1 commit only here, 3 only on origin/main."
        case PullMode::FastForwardOnly:
            return fail(ErrorKind::Diverged,
                        fmt::format("{0} and {1} have diverged: {2} commit{3} only here, {4} only on {1}.", upstream.branch,
                                    display, ahead, ahead == 1 ? "" : "s", behind),
                        {"Choose whether to merge or rebase. Nothing was changed except the fetch."});
        case PullMode::Merge: {
            // Git itself would start a merge if the changed files were not touched by it; this
            // stricter test keeps local edits and merge results apart. Untracked files do not
            // count.
            if (TRY(has_uncommitted_changes(repository))) {
                return fail(ErrorKind::OperationFailed, "You have uncommitted changes, so nothing was merged.",
                            {"Commit them first, then pull again."});
            }
            const std::string message = fmt::format("Merge remote-tracking branch '{}'", display);
            output = TRY(run_git_checked(GitCommand::in(root)
                                             .args_from({"merge", "--no-edit", "--no-autostash", "--no-stat", "-m", message,
                                                         upstream.upstream})
                                             .ok_codes({0, 1, 2, 128})));
            headline = "The merge did not start.";
            break;
        }
        // There is no check for uncommitted changes here: git refuses to rebase over them, and
        // classify_pull_failure recognises that refusal. Turning updateRefs off keeps other
        // branches that point into the rebased commits where they are.
        case PullMode::Rebase:
            output = TRY(run_git_checked(
                GitCommand::in(root)
                    .args_from({"-c", "rebase.updateRefs=false", "rebase", "--no-autostash", upstream.upstream})
                    .ok_codes({0, 1, 128})));
            headline = "The rebase did not start.";
            done = PullOutcome::Rebased;
            break;
    }
    if (output.status == 0) return PullResult{done, display};
    // pull_work made sure that no operation was open before, so one found now was started by this
    // command and stopped, which is reported as conflicts. If none is open, git refused to start
    // and the output says why.
    if (operation_in_progress(repository.git_dir)) return PullResult{PullOutcome::Conflicts, display};
    return fail(classify_pull_failure(output, headline));
}

Result<PullResult> pull_work(const Repository& repository, PullMode mode) {
    if (repository.is_bare) return fail(ErrorKind::Unsupported, "A bare repository cannot be pulled into.");
    // Besides sparing the user's unfinished work, this is what lets integrate_upstream take an
    // open operation as the result of its own command.
    if (auto stopped = operation_in_progress(repository.git_dir)) {
        return fail(ErrorKind::OperationFailed,
                    fmt::format("A {} is already in progress.", ascii_lower(std::string(operation_name(*stopped)))),
                    {"Finish or abort it first."});
    }
    auto upstream = TRY(branch_upstream(repository.root));
    // An upstream can be a branch of the same repository; it then has no remote and there is
    // nothing to fetch.
    if (upstream.remote) TRY(fetch_remote(repository, upstream.remote, false));
    return integrate_upstream(repository, upstream, mode);
}

}  // namespace

std::string upstream_display_name(std::string_view upstream) {
    // 13 and 11 are the lengths of the two prefixes: "refs/remotes/origin/main" becomes
    // "origin/main" and "refs/heads/main" becomes "main". Other refs stay whole.
    if (upstream.starts_with("refs/remotes/")) return std::string(upstream.substr(13));
    if (upstream.starts_with("refs/heads/")) return std::string(upstream.substr(11));
    return std::string(upstream);
}

Result<void> fetch_remote(const Repository& repository, const std::optional<std::string>& remote, bool prune) {
    std::vector<std::string> args{"fetch", "--recurse-submodules=no"};
    if (prune) args.emplace_back("--prune");
    if (remote) {
        // The name becomes a bare argument of git fetch, so it is checked before it is added.
        TRY(check_remote_name(repository.root, *remote));
        args.push_back(*remote);
    } else {
        args.emplace_back("--all");
    }
    // The same remote, or none for all, goes to run_git_network, so its URL checks cover what the
    // fetch contacts. It returns a command without arguments, and the subcommand is added here.
    auto command = TRY(run_git_network(repository, remote, false));
    command.args.insert(command.args.end(), args.begin(), args.end());
    // Statuses 1 and 128 are let through so that the network classifier can explain them.
    auto output = TRY(run_git_checked(std::move(command).ok_codes({0, 1, 128})));
    if (output.status == 0) return {};
    return fail(classify_git_network_error(output, "The fetch did not complete."));
}

Result<void> fetch_body(AppState& state, std::string_view repository_id, const std::optional<std::string>& remote,
                        bool prune) {
    const std::string summary = remote ? fmt::format("Fetched from {}", *remote) : std::string("Fetched");
    set_git_credential(load_git_credential(state.github));
    return run_operation(state, repository_id, {.kind = "fetch", .summary = summary},
                         [&](const Repository& repository) { return fetch_remote(repository, remote, prune); });
}

Result<PullResult> pull_body(AppState& state, std::string_view repository_id, PullMode mode) {
    const std::string summary = fmt::format("Pulled ({})", mode_label(mode));
    set_git_credential(load_git_credential(state.github));
    // Unlike a fetch, a pull can move the branch, so the operation is given a checkpoint at the
    // current HEAD.
    return run_operation(state, repository_id,
                         {.kind = "pull", .summary = summary, .checkpoint = CheckpointTarget::current_head()},
                         [&](const Repository& repository) { return pull_work(repository, mode); });
}

Result<std::pair<std::uint32_t, std::uint32_t>> count_ahead_behind(const std::filesystem::path& folder,
                                                                   std::string_view upstream) {
    // Three dots select the commits reachable from just one side, with HEAD on the left. Output
    // "2\t5" therefore means 2 ahead and 5 behind; a missing number counts as 0.
    auto output = TRY(run_git_checked(
        GitCommand::in(folder).args_from({"rev-list", "--left-right", "--count", "HEAD..." + std::string(upstream)})));
    const auto pieces = split_whitespace(output_text(output.stdout_bytes));
    const std::uint32_t ahead = pieces.size() > 0 ? read_count(pieces[0]) : 0;
    const std::uint32_t behind = pieces.size() > 1 ? read_count(pieces[1]) : 0;
    return std::pair{ahead, behind};
}

Result<bool> has_uncommitted_changes(const Repository& repository) {
    if (repository.is_bare) return false;
    auto report = TRY(read_worktree_status(repository));
    for (const auto& entry : report.entries) {
        // Conflicted entries count as changes too; entries of other kinds, such as untracked
        // files, do not block a merge.
        if (entry.kind == StatusEntryKind::Tracked || entry.kind == StatusEntryKind::Conflicted) return true;
    }
    return false;
}

AppError git_output_error(std::string_view text, std::string headline) {
    return with_detail(make_error(ErrorKind::OperationFailed, std::move(headline)), trim_unicode_whitespace(text));
}

AppError classify_pull_failure(const GitOutput& output, std::string_view headline) {
    // Both streams are searched because git does not print all its merge messages to stderr. The
    // lowered copy serves the search, while the detail keeps the original spelling.
    const std::string text = output_text_trimmed(output.stderr_bytes) + "\n" + lossy_utf8(output.stdout_bytes);
    const std::string lower = ascii_lower(text);
    for (std::string_view needle : {"would be overwritten", "you have unstaged changes",
                                    "your index contains uncommitted changes", "cannot rebase"}) {
        // One match is enough. "cannot rebase: You have unstaged changes." matches two of the
        // needles and gives the same advice for either.
        if (lower.find(needle) == std::string::npos) continue;
        return remote_error_with_hint(
            git_output_error(text, "Your uncommitted changes are in the way, so nothing was pulled into the branch."),
            "Commit your changes first, or stash them in a terminal. The app never stashes or discards them for you. "
            "The fetch itself completed.");
    }
    return git_output_error(text, std::string(headline));
}

ArgResult<PullMode> read_pull_mode(const CommandArgs& args, std::string_view key) {
    auto value = TRY_ARG(args.value(key));
    auto text = read_json_string(value);
    if (!text) return std::unexpected(args.invalid(key, text.error()));
    // The match is exact and case-sensitive, so "Merge" is rejected with the list of accepted
    // names.
    if (*text == "fastForwardOnly") return PullMode::FastForwardOnly;
    if (*text == "merge") return PullMode::Merge;
    if (*text == "rebase") return PullMode::Rebase;
    return std::unexpected(args.invalid(
        key, fmt::format("unknown variant `{}`, expected one of `fastForwardOnly`, `merge`, `rebase`", *text)));
}

nlohmann::ordered_json pull_result_to_json(const PullResult& result) {
    return {{"outcome", outcome_name(result.outcome)}, {"upstream", result.upstream}};
}

}  // namespace tsl
