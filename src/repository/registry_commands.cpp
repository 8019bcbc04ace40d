/*
 * Builds the command entries for the registry: each outer lambda extracts the arguments and can
 * reject them, then returns a body that does the blocking work once it receives the AppState.
 */
#include "repository/registry_commands.hpp"

#include "repository/registry.hpp"

namespace tsl {

std::vector<CommandSpec> registry_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(pool_command("open_repository", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto path = TRY_ARG(a.text("path"));
        // Captured by copy, since the body runs after this call and its argument reference have
        // ended.
        return [path](AppState& s) { return open_repository(s, path); };
    }));
    commands.push_back(pool_command("list_repositories", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState& s) { return list_repositories(s); };
    }));
    commands.push_back(pool_command("forget_repository", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [id](AppState& s) -> Result<nlohmann::ordered_json> {
            TRY(forget_repository(s, id));
            // Forgetting yields no value, so the answer is JSON null.
            return nullptr;
        };
    }));
    return commands;
}

}  // namespace tsl
