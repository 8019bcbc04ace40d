// The IPC commands of remotes and GitHub: list_remotes, fetch, pull, push, get_force_push_plan,
// force_push, publish_repository and the GitHub account commands (github_account,
// github_start_sign_in, github_poll_sign_in, github_sign_out, github_organizations,
// open_github_page). command_table() adds remote_commands(); each body runs on the blocking pool.
#pragma once

#include <vector>

#include "core/commands.hpp"

namespace tsl {

std::vector<CommandSpec> remote_commands();

}  // namespace tsl
