// The IPC commands of previews: preview_operation (build, store and return a Preview) and
// execute_operation (run a stored preview once). command_table() adds preview_commands().
#pragma once

#include <vector>

#include "core/commands.hpp"

namespace tsl {

std::vector<CommandSpec> preview_commands();

}  // namespace tsl
