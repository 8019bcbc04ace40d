// The squash kind of build_preview: a branch's newest commits, those after a base, become one commit
// with the tip's tree and the base as parent. The result is known without a sandbox (nothing can
// conflict, no file changes), so its confidence is exact unless the preview refuses it.
#pragma once

#include "base/error.hpp"
#include "git/version.hpp"
#include "preview/records.hpp"
#include "core/repository.hpp"

namespace tsl {

inline constexpr std::size_t kSquashLimit = 300;

// `tracked_status`: the snapshot's status of the tracked files (check_preview_preconditions).
Result<void> build_squash_preview(Preview& preview, const Repository& repository, std::string_view tracked_status,
                                  const SquashOperation& operation, const GitVersion& version);

}  // namespace tsl
