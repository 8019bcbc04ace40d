// Force push with lease. force_push_plan shows, changing nothing, where the current branch would go
// and which remote commits it would drop; force_push_body pushes with a lease on the remote tip the
// user confirmed, under a checkpoint of the remote-tracking ref so the dropped commits can be restored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "operations/restore.hpp"
#include "base/error.hpp"
#include "remote/push.hpp"

namespace tsl {

inline constexpr std::size_t kForcePushDroppingListed = 50;

struct ForcePushPlan {
    std::string branch;
    std::string destination;                 // "{remote}/{branch}"
    std::optional<std::string> remote_tip;   // the remote-tracking ref's commit, when it exists
    std::vector<CommitSubject> dropping;     // newest first, at most 50
    std::uint64_t dropping_total = 0;
    std::uint64_t adding_total = 0;
};

// `git rev-list --count <revision>`; unreadable output is 0.
Result<std::uint64_t> count_commits(const std::filesystem::path& root, std::string_view revision);

Result<ForcePushPlan> force_push_plan(AppState& state, std::string_view repository_id);
Result<PushResult> force_push_body(AppState& state, std::string_view repository_id,
                                   const std::optional<std::string>& expected);

// {"branch", "destination", "remoteTip", "dropping": [{"id", "subject"}], "droppingTotal", "addingTotal"}
nlohmann::ordered_json force_push_plan_to_json(const ForcePushPlan& plan);

}  // namespace tsl
