// Where a commit has been published: published_in_body lists the remote-tracking branches
// ("origin/main") whose history contains the commit, as git orders them, leaving out the
// symbolic remote HEAD entries. A read-only command: no lock, no activity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "base/error.hpp"

namespace tsl {

// The short names of for-each-ref --contains <id> refs/remotes; InvalidInput "Invalid object id."
// (before git runs) for an id that is not 40 or 64 hexadecimal digits.
Result<std::vector<std::string>> published_in_body(AppState& state, std::string_view repository_id,
                                                   std::string_view object_id);

}  // namespace tsl
