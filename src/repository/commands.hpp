// The IPC commands of repository reading: get_repository_state, list_refs,
// get_repository_fingerprint, get_repository_programs and set_repository_trust. The dispatcher's
// table takes them from repository_commands(); every body runs on the blocking pool.
#pragma once

#include <vector>

#include "core/commands.hpp"

namespace tsl {

std::vector<CommandSpec> repository_commands();

}  // namespace tsl
