// The IPC commands of branches and of stopped operations: get_branch_name_problem, create_branch,
// switch_branch, checkout_commit, track_remote_branch, rename_branch, delete_branch,
// continue_operation and abort_operation. command_table() adds branch_commands(); each body runs
// on the blocking pool and answers null (the name check: its sentence or null).
#pragma once

#include <vector>

#include "core/commands.hpp"  // the shared command table types

namespace tsl {

std::vector<CommandSpec> branch_commands();

}  // namespace tsl
