// The command table of this build: the shell's own commands, the update commands and every
// subsystem's commands, joined into the one list a Dispatcher (core/commands.hpp) is built from.
#pragma once

#include <vector>

#include "core/commands.hpp"

namespace tsl {

// The commands of the shell itself: get_git_info and take_startup_notices.
std::vector<CommandSpec> shell_commands();
// Every command this build has.
std::vector<CommandSpec> command_table();

}  // namespace tsl
