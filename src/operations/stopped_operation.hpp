// Continuing or aborting the merge, rebase, cherry-pick or revert git has stopped in, as
// operations of the runner without a checkpoint. A patch series or a bisect is left to a
// terminal; a merge is finished by committing it, so only its abort is run here. Continuing
// counts every program a repository would make git run, also the stopped rebase's own plan.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "core/repository.hpp"
#include "repository/state.hpp"

namespace tsl {

// The word for what is stopped in the repository ("cherry-pick", "patch series", ...);
// "operation" when nothing is, or when the repository cannot be resolved.
std::string stopped_operation_label(AppState& state, std::string_view repository_id);

// The stopped operation and the git subcommand that moves it on, or the refusal (patch series,
// bisect, nothing stopped).
Result<std::pair<InProgressOperation, std::string>> stopped_operation_command(const std::filesystem::path& git_dir);

// Whether any path in the working folder is unmerged.
Result<bool> has_unmerged_paths(const std::filesystem::path& folder);

// The trust check of continue: an untrusted repository passes only when it defines no program
// at all (the plan of a stopped rebase counts too).
Result<void> require_trust_for_continue(const Repository& repository);

Result<void> continue_operation_body(AppState& state, std::string_view repository_id);
Result<void> abort_operation_body(AppState& state, std::string_view repository_id);

}  // namespace tsl
