// The preview builder: build_preview turns a GitOperation into a Preview (names resolved, blockers
// and warnings found, the result predicted in a sandbox where it can be, confidence rated, the plan
// for the executor filled) without changing the repository. This module holds the frame shared by
// every kind and the merge; rebase and cherry-pick are in rebase_builder, squash in squash_builder.
// preview_operation_body is the IPC command's body: it builds under the global operation lock and
// stores the result.
#pragma once

#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "git/version.hpp"
#include "preview/queries.hpp"
#include "preview/records.hpp"
#include "core/repository.hpp"

namespace tsl {

Result<Preview> build_preview(const Repository& repository, std::string_view repository_id,
                              const GitOperation& operation, const GitInfo& git_info);

// The merge commit's message in git's own default wording.
std::string default_merge_message(const ResolvedRevision& source, std::string_view target_label);

// Git 2.45 or newer: rebase and cherry-pick replays can be simulated.
bool git_can_replay(const GitVersion& version);
// "Conflicts are not predicted: Git {major}.{minor} is too old to simulate a rebase or cherry-pick ..."
std::string replay_too_old_warning(const GitVersion& version);

// Resolves the repository, checks git, builds under AppState::operation_lock, then stores.
Result<Preview> preview_operation_body(AppState& state, std::string_view repository_id, const GitOperation& operation);

}  // namespace tsl
