/*
 * Builds the flat list of commands: the shell's own come first, then the update commands, then
 * those of eight modules in a fixed order. Each entry pairs a name with a handler that gets the
 * call's arguments. One shell command works on the AppState, the other on the AppContext that
 * holds the startup notices.
 */
#include "app/command_table.hpp"

#include "git/version.hpp"
#include "operations/branch_commands.hpp"
#include "operations/commands.hpp"
#include "operations/recovery_commands.hpp"
#include "preview/commands.hpp"
#include "remote/commands.hpp"
#include "repository/commands.hpp"
#include "repository/history_commands.hpp"
#include "repository/registry_commands.hpp"
#include "updates/commands.hpp"

namespace tsl {

std::vector<CommandSpec> shell_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(pool_command("get_git_info", [](const CommandArgs&) -> ArgResult<PoolBody> {
        // The outer function sees only the arguments; the body it returns runs later with the
        // state, and TRY passes a failed version check on as the command's error.
        return [](AppState& state) -> Result<nlohmann::ordered_json> {
            return git_info_to_json(TRY(ensure_git_version(state)));
        };
    }));
    commands.push_back(main_command("take_startup_notices", [](const CommandArgs&, const AppContext& context)
                                                                -> ArgResult<nlohmann::ordered_json> {
        if (!context.notices) return std::unexpected(Rejection{state_missing_text("notices", "take_startup_notices")});
        std::vector<std::string> taken;
        // Swapping under the lock empties the shared list in one step, so each notice is handed
        // out once and a second call gets an empty array.
        taken.swap(*context.notices->list.lock());
        return nlohmann::ordered_json(taken);
    }));
    return commands;
}

std::vector<CommandSpec> command_table() {
    std::vector<CommandSpec> table = shell_commands();
    for (auto& spec : update_commands(TESSELLARY_UPDATE_MANIFEST_URL)) table.push_back(std::move(spec));
    // Each module's commands; a command that is not built is simply not here.
    for (auto* module : {&registry_commands, &repository_commands, &history_commands, &operations_commands,
                          &branch_commands, &recovery_commands, &preview_commands, &remote_commands}) {
        for (auto& spec : module()) table.push_back(std::move(spec));
    }
    return table;
}

}  // namespace tsl
