// The squash kind of build_preview: a branch's newest commits, those after a base, become one commit
// with the tip's tree and the base as parent. The result is known without a sandbox (nothing can
// conflict, no file changes), so its confidence is exact unless the preview refuses it.
#pragma once

#include "base/error.hpp"
#include "git/version.hpp"
#include "preview/records.hpp"
#include "core/repository.hpp"
#include "repository/fingerprint.hpp"

namespace tsl {

inline constexpr std::size_t kSquashLimit = 300;

// `snapshot`: the preview's snapshot (its tracked-file status and configuration list).
Result<void> build_squash_preview(Preview& preview, const Repository& repository, const RepositorySnapshot& snapshot,
                                  const SquashOperation& operation, const GitVersion& version);

}  // namespace tsl
