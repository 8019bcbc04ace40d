/*
 * Answers what a repository is in the middle of by two means: stat calls on marker entries in the
 * git directory, and short git runs whose exit status carries part of the answer.
 * read_repository_state gathers both into one RepositoryState, and the JSON functions turn that
 * into objects with a fixed key order. In resolve_commit and is_valid_ref_name a plain "no" is a
 * successful result (an empty optional or false), while a failed git run travels up as an error
 * through TRY. Nothing is kept between calls.
 */
#include "repository/state.hpp"

#include <sys/stat.h>

#include "git/exec.hpp"

namespace tsl {

namespace fs = std::filesystem;

namespace {

// stat(2), following links; a path that cannot be examined gives none.
std::optional<struct stat> examine(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// Because stat follows links, a link whose target is gone counts as missing.
bool path_exists(const fs::path& path) { return examine(path).has_value(); }

bool path_is_directory(const fs::path& path) {
    auto st = examine(path);
    return st && S_ISDIR(st->st_mode);
}

bool path_is_regular_file(const fs::path& path) {
    auto st = examine(path);
    return st && S_ISREG(st->st_mode);
}

}  // namespace

std::string_view operation_json_name(InProgressOperation operation) {
    switch (operation) {
        case InProgressOperation::Merge: return "merge";
        case InProgressOperation::Rebase: return "rebase";
        case InProgressOperation::ApplyMailbox: return "applyMailbox";
        case InProgressOperation::CherryPick: return "cherryPick";
        case InProgressOperation::Revert: return "revert";
        // Leaves the switch for the final return, so a new enumerator without its own case would
        // also come out as "bisect". operation_name has the same shape.
        case InProgressOperation::Bisect: break;
    }
    return "bisect";
}

std::string_view operation_name(InProgressOperation operation) {
    switch (operation) {
        case InProgressOperation::Merge: return "Merge";
        case InProgressOperation::Rebase: return "Rebase";
        case InProgressOperation::ApplyMailbox: return "ApplyMailbox";
        case InProgressOperation::CherryPick: return "CherryPick";
        case InProgressOperation::Revert: return "Revert";
        case InProgressOperation::Bisect: break;
    }
    return "Bisect";
}

std::optional<InProgressOperation> operation_in_progress(const fs::path& git_dir) {
    // The rebase directories are tested before the single-file markers, so a git directory holding
    // both rebase-merge and CHERRY_PICK_HEAD reports Rebase. Reordering these tests changes the
    // answer whenever several markers exist.
    if (path_is_directory(git_dir / "rebase-merge")) return InProgressOperation::Rebase;
    if (path_is_directory(git_dir / "rebase-apply")) {
        // git am and the apply backend of git rebase share this directory; the "applying" file is
        // the mark of git am.
        return path_exists(git_dir / "rebase-apply" / "applying") ? InProgressOperation::ApplyMailbox
                                                             : InProgressOperation::Rebase;
    }
    if (path_exists(git_dir / "MERGE_HEAD")) return InProgressOperation::Merge;
    if (path_exists(git_dir / "CHERRY_PICK_HEAD")) return InProgressOperation::CherryPick;
    if (path_exists(git_dir / "REVERT_HEAD")) return InProgressOperation::Revert;
    // Tested last because a bisect stays open while other work goes on: a merge that stops during
    // it is reported as Merge.
    if (path_exists(git_dir / "BISECT_LOG")) return InProgressOperation::Bisect;
    return std::nullopt;
}

Result<ResolvedHead> resolve_head(const fs::path& folder) {
    ResolvedHead head;
    // With --verify --quiet, status 1 says that HEAD names no commit, as on a branch without
    // commits yet. It is accepted here and leaves head.commit empty.
    auto commit = TRY(run_git_checked(
        GitCommand::in(folder).args_from({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}).ok_codes({0, 1})));
    if (commit.status == 0) head.commit = output_text(commit.stdout_bytes);

    // Status 1 from symbolic-ref --quiet means that HEAD is detached, which leaves head.branch
    // empty.
    auto symbolic =
        TRY(run_git_checked(GitCommand::in(folder).args_from({"symbolic-ref", "--quiet", "HEAD"}).ok_codes({0, 1})));
    if (symbolic.status == 0) {
        std::string ref_name = output_text(symbolic.stdout_bytes);
        constexpr std::string_view kHeads = "refs/heads/";
        // Has to be worked out before ref_name is moved from below. "refs/heads/main" loses its
        // first 11 characters and gives "main".
        std::string short_name = ref_name.starts_with(kHeads) ? ref_name.substr(kHeads.size()) : ref_name;
        head.branch = HeadBranch{std::move(ref_name), std::move(short_name)};
    }
    if (!head.branch && !head.commit) {
        return fail(ErrorKind::GitFailed, "HEAD does not point at a branch or a commit.");
    }
    return head;
}

Result<std::optional<std::string>> resolve_commit(const fs::path& folder, std::string_view revision) {
    auto output = TRY(run_git_checked(GitCommand::in(folder)
                                          .args_from({"rev-parse", "--verify", "--quiet", "--end-of-options"})
                                          .arg(std::string(revision) + "^{commit}")
                                          .ok_codes({0, 1})));
    // A success that holds no commit, so callers can tell an unknown revision from a git run that
    // failed.
    if (output.status != 0) return std::optional<std::string>{};
    return std::optional<std::string>(output_text(output.stdout_bytes));
}

Result<bool> is_valid_ref_name(const fs::path& folder, std::string_view full_ref_name) {
    // A full ref name never begins with "-"; such a text would reach git as one of its options.
    if (full_ref_name.starts_with('-')) return false;
    auto output = TRY(run_git_checked(
        GitCommand::in(folder).arg("check-ref-format").arg(std::string(full_ref_name)).ok_codes({0, 1})));
    return output.status == 0;
}

Result<RepositoryState> read_repository_state(const Repository& repository) {
    RepositoryState state;
    // git status needs a working tree, so a bare repository keeps the empty status.
    if (!repository.is_bare) state.status = TRY(read_worktree_status(repository));
    state.head = TRY(resolve_head(repository.root));
    // Operation markers belong to one worktree and are looked up in git_dir, while the "shallow"
    // file is shared by linked worktrees and sits in common_dir.
    state.operation = operation_in_progress(repository.git_dir);
    state.is_shallow = path_is_regular_file(repository.common_dir / "shallow");
    state.is_bare = repository.is_bare;
    return state;
}

nlohmann::ordered_json head_state_to_json(const ResolvedHead& head) {
    nlohmann::ordered_json json;
    // Null for an unborn branch; a detached head from resolve_head has a commit, since it refuses
    // a HEAD with neither.
    const nlohmann::ordered_json target = head.commit ? nlohmann::ordered_json(*head.commit) : nullptr;
    if (head.branch) {
        json["kind"] = "branch";
        json["refName"] = head.branch->ref_name;
        json["shortName"] = head.branch->short_name;
        json["target"] = target;
    } else {
        json["kind"] = "detached";
        json["target"] = target;
    }
    return json;
}

nlohmann::ordered_json repository_state_to_json(const RepositoryState& state) {
    // Room for every key first: growing an ordered object copies its members.
    nlohmann::ordered_json json(nlohmann::ordered_json::value_t::object);
    auto& object = json.get_ref<nlohmann::ordered_json::object_t&>();
    // Five is the number of keys added below; raise it together with them.
    object.reserve(5);
    object.emplace("head", head_state_to_json(state.head));
    object.emplace("operation",
                   state.operation ? nlohmann::ordered_json(operation_json_name(*state.operation)) : nullptr);
    object.emplace("isShallow", state.is_shallow);
    object.emplace("isBare", state.is_bare);
    object.emplace("status", state.status ? status_report_to_json(*state.status) : nlohmann::ordered_json(nullptr));
    return json;
}

}  // namespace tsl
