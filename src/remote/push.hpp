// Push, and where a branch goes: current_branch, check_remote_name, branch_upstream and
// push_destination decide the remote and remote branch (shared by force push, fetch, pull and
// publishing); push_branch runs the push itself through the network runner; push_body is the
// `push` command (one operation of the runner, no checkpoint).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/command_args.hpp"
#include "base/error.hpp"
#include "core/repository.hpp"

namespace tsl {

// Where the user chose to push: a remote and the branch name on it (without "refs/heads/").
struct PushTarget {
    std::string remote;
    std::string branch;
};

struct PushResult {
    std::string destination;  // "{remote}/{branch}"
    bool up_to_date = false;
};

struct Upstream {
    std::string branch;                 // the current branch's short name
    std::string upstream;               // full ref name as git prints %(upstream)
    std::optional<std::string> remote;  // absent for a local upstream
};

struct PushDestination {
    std::string remote;
    std::string branch;
};

// The short name of the branch HEAD is on (also unborn); OperationFailed when detached.
Result<std::string> current_branch(const std::filesystem::path& root);
// InvalidInput "There is no remote named {}." unless the name is one of the repository's remotes.
Result<void> check_remote_name(const std::filesystem::path& root, std::string_view name);
// NoUpstream "{} has no upstream branch to pull from." when none is configured.
Result<Upstream> branch_upstream(const std::filesystem::path& root);
// The upstream's remote and the branch its merge setting names.
Result<PushDestination> push_destination(const std::filesystem::path& root, std::string_view branch);

// Pushes the current branch to the target (setting the upstream) or to its upstream.
Result<PushResult> push_branch(const Repository& repository, const std::optional<PushTarget>& target);

Result<PushResult> push_body(AppState& state, std::string_view repository_id, const std::optional<PushTarget>& target);

// The optional `target` argument: {"remote", "branch"} or ["remote", "branch"]; null or missing: none.
ArgResult<std::optional<PushTarget>> read_push_target(const CommandArgs& args, std::string_view key);

// {"destination", "upToDate"}
nlohmann::ordered_json push_result_to_json(const PushResult& result);

// Whether some line of git's porcelain output begins with "=" (the ref was up to date).
bool porcelain_up_to_date(std::string_view stdout_text);
// Whether some non-empty line begins with "!" (git rejected the ref).
bool porcelain_rejected(std::string_view stdout_text);
// Standard output, "\n", trimmed standard error, lower-cased (ASCII), for matching.
std::string push_match_text(std::string_view stdout_text, std::string_view stderr_bytes);
// Trimmed standard output, "\n", trimmed standard error: the detail of a rejection.
std::string push_detail_text(std::string_view stdout_bytes, std::string_view stderr_bytes);

}  // namespace tsl
