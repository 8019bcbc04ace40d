// The IPC commands of repository reading beyond state and refs: diffs (get_worktree_diff,
// get_commit_diff) and the prepared merge message (get_prepared_message). command_table() adds
// history_commands() to the dispatcher's table; each body runs on the blocking pool.
#pragma once

#include <vector>

#include "commands.hpp"

namespace tsl {

std::vector<CommandSpec> history_commands();

}  // namespace tsl
