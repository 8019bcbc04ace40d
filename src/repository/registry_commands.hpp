// The IPC commands of the repository registry: open_repository {path}, list_repositories {} and
// forget_repository {repositoryId}, each a pool command whose body is the registry function of
// the same name. The dispatcher adds these entries to its table.
#pragma once

#include <vector>

#include "repository/commands.hpp"

namespace tsl {

std::vector<CommandSpec> registry_commands();

}  // namespace tsl
