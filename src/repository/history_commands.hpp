// The IPC commands of repository reading beyond state and refs: diffs (get_worktree_diff,
// get_commit_diff), commit details (get_commit), the prepared merge message
// (get_prepared_message), the paged history (list_commits) and search (search_commits).
// command_table() adds history_commands() to the dispatcher's table; each body runs on the pool.
#pragma once

#include <vector>

#include "repository/commands.hpp"

namespace tsl {

std::vector<CommandSpec> history_commands();

}  // namespace tsl
