// The IPC commands of operations and recovery: list_activity, stage_paths, commit_files,
// list_checkpoints and delete_checkpoint.
// command_table() adds operations_commands() to the dispatcher's table; each body runs on the
// blocking pool.
#pragma once

#include <vector>

#include "core/commands.hpp"

namespace tsl {

std::vector<CommandSpec> operations_commands();

}  // namespace tsl
