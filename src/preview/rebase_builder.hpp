// The two kinds of build_preview that copy commits onto a new base: a rebase moves a branch's own
// commits onto another revision, a cherry-pick copies chosen commits onto a local branch. Both
// replay the commits one by one in the sandbox (git 2.45 or newer) and fall back to planned nodes
// without conflicts when they cannot. Called by build_preview with the preview's starting values.
#pragma once

#include "base/error.hpp"
#include "git/version.hpp"
#include "preview/records.hpp"
#include "core/repository.hpp"
#include "repository/fingerprint.hpp"

namespace tsl {

inline constexpr std::size_t kRebaseReplayLimit = 300;
inline constexpr std::size_t kRebaseOntoContext = 25;
inline constexpr std::size_t kRebaseBranchContext = 300;
inline constexpr std::size_t kCherryPickLimit = 100;
inline constexpr std::size_t kCherryPickContext = 4;
inline constexpr std::size_t kNothingToDoGraph = 5;

// `snapshot`: the preview's snapshot (its tracked-file status and configuration list).
Result<void> build_rebase_preview(Preview& preview, const Repository& repository, const RepositorySnapshot& snapshot,
                                  const RebaseOperation& operation, const GitVersion& version);
Result<void> build_cherry_pick_preview(Preview& preview, const Repository& repository, const RepositorySnapshot& snapshot,
                                       const CherryPickOperation& operation, const GitVersion& version);

}  // namespace tsl
