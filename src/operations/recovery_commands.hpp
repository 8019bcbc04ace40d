// The IPC commands of undo and its read-only helpers: get_restore_plan, restore_checkpoint,
// get_commit_published_in and get_files_with_conflict_markers. command_table() adds
// recovery_commands() to the dispatcher's table; each body runs on the blocking pool.
#pragma once

#include <vector>

#include "core/commands.hpp"

namespace tsl {

std::vector<CommandSpec> recovery_commands();

}  // namespace tsl
