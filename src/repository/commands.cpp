#include "repository/commands.hpp"

#include "repository/fingerprint.hpp"
#include "repository/refs.hpp"
#include "repository/state.hpp"
#include "repository/trust.hpp"

namespace tsl {

namespace {

using Body = Result<nlohmann::ordered_json> (*)(AppState&, std::string_view);

// A command whose only argument is repositoryId.
CommandSpec repository_command(std::string name, Body body) {
    return pool_command(std::move(name), [body](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [body, id](AppState& s) { return body(s, id); };
    });
}

}  // namespace

std::vector<CommandSpec> repository_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(repository_command("get_repository_state", &get_repository_state));
    commands.push_back(repository_command("list_refs", &list_refs));
    commands.push_back(repository_command("get_repository_fingerprint", &get_repository_fingerprint));
    commands.push_back(repository_command("get_repository_programs", &get_repository_programs));
    commands.push_back(pool_command("set_repository_trust", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto trusted = TRY_ARG(a.boolean("trusted"));
        return [id, trusted](AppState& s) -> Result<nlohmann::ordered_json> {
            TRY(set_repository_trust(s, id, trusted));
            return nullptr;
        };
    }));
    return commands;
}

}  // namespace tsl
