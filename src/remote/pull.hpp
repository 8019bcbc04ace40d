// Fetch and pull. fetch_body updates remote-tracking refs from one remote or all (no checkpoint);
// pull_body fetches the upstream's remote, then does nothing, fast-forwards, merges or rebases the
// checked-out branch, under a checkpoint of the current head. Both run as one operation of the
// runner and never stash or discard the user's changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/command_args.hpp"
#include "base/error.hpp"
#include "git/exec.hpp"
#include "core/repository.hpp"

namespace tsl {

enum class PullMode : std::uint8_t { FastForwardOnly, Merge, Rebase };
enum class PullOutcome : std::uint8_t { UpToDate, FastForwarded, Merged, Rebased, Conflicts };

struct PullResult {
    PullOutcome outcome = PullOutcome::UpToDate;
    std::string upstream;  // display name: "origin/main", or a local branch's short name
    bool operator==(const PullResult&) const = default;
};

// One network fetch of the remote (checked first) or of all remotes.
Result<void> fetch_remote(const Repository& repository, const std::optional<std::string>& remote, bool prune);

Result<void> fetch_body(AppState& state, std::string_view repository_id, const std::optional<std::string>& remote,
                        bool prune);
Result<PullResult> pull_body(AppState& state, std::string_view repository_id, PullMode mode);

// (ahead, behind) of HEAD against the upstream; unreadable counts are 0.
Result<std::pair<std::uint32_t, std::uint32_t>> count_ahead_behind(const std::filesystem::path& folder,
                                                                   std::string_view upstream);
// Tracked or conflicted entries in the working tree; false for a bare repository.
Result<bool> has_uncommitted_changes(const Repository& repository);
AppError classify_pull_failure(const GitOutput& output, std::string_view headline);
AppError git_output_error(std::string_view text, std::string headline);

// "refs/remotes/origin/main" → "origin/main", "refs/heads/develop" → "develop".
std::string upstream_display_name(std::string_view upstream);

// The `mode` argument: "fastForwardOnly", "merge" or "rebase".
ArgResult<PullMode> read_pull_mode(const CommandArgs& args, std::string_view key);

// {"outcome", "upstream"}
nlohmann::ordered_json pull_result_to_json(const PullResult& result);

}  // namespace tsl
