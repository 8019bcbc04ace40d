// The IPC commands of operations and recovery (activity, checkpoints, stage and commit).
// command_table() adds operations_commands() to the dispatcher's table; each body runs on the
// blocking pool.
#pragma once

#include <vector>

#include "../commands.hpp"  // the shared command table types (this file has the same name)

namespace tsl {

std::vector<CommandSpec> operations_commands();

}  // namespace tsl
