#include "remote/commands.hpp"

#include "remote/force_push.hpp"
#include "remote/pull.hpp"
#include "remote/push.hpp"
#include "remote/remotes.hpp"

namespace tsl {

namespace {

using nlohmann::ordered_json;

CommandSpec list_remotes_command() {
    return pool_command("list_remotes", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [id](AppState& state) -> Result<ordered_json> {
            ordered_json out = ordered_json::array();
            for (const auto& entry : TRY(list_remotes_body(state, id))) out.push_back(remote_entry_to_json(entry));
            return out;
        };
    });
}

CommandSpec fetch_command() {
    return pool_command("fetch", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto remote = TRY_ARG(a.optional_text("remote"));
        auto prune = TRY_ARG(a.boolean("prune"));
        return [id, remote, prune](AppState& state) -> Result<ordered_json> {
            TRY(fetch_body(state, id, remote, prune));
            return nullptr;
        };
    });
}

CommandSpec pull_command() {
    return pool_command("pull", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto mode = TRY_ARG(read_pull_mode(a, "mode"));
        return [id, mode](AppState& state) -> Result<ordered_json> {
            return pull_result_to_json(TRY(pull_body(state, id, mode)));
        };
    });
}

CommandSpec push_command() {
    return pool_command("push", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto target = TRY_ARG(read_push_target(a, "target"));
        return [id, target](AppState& state) -> Result<ordered_json> {
            return push_result_to_json(TRY(push_body(state, id, target)));
        };
    });
}

CommandSpec get_force_push_plan_command() {
    return pool_command("get_force_push_plan", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [id](AppState& state) -> Result<ordered_json> {
            return force_push_plan_to_json(TRY(force_push_plan(state, id)));
        };
    });
}

CommandSpec force_push_command() {
    return pool_command("force_push", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto expected = TRY_ARG(a.optional_text("expected"));
        return [id, expected](AppState& state) -> Result<ordered_json> {
            return push_result_to_json(TRY(force_push_body(state, id, expected)));
        };
    });
}

}  // namespace

std::vector<CommandSpec> remote_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(list_remotes_command());
    commands.push_back(fetch_command());
    commands.push_back(pull_command());
    commands.push_back(push_command());
    commands.push_back(get_force_push_plan_command());
    commands.push_back(force_push_command());
    return commands;
}

}  // namespace tsl
