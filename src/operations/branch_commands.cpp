/*
 * Builds the table entries that connect the page's branch and stopped-operation commands to the
 * functions that do the work. Each entry runs in two stages: an outer lambda reads the named
 * arguments and ends with an argument error if one cannot be read, then the inner lambda it
 * returns runs with the AppState. The values pass between the stages by copy, because the inner
 * lambda runs after the outer one has returned and its locals are gone. branch_commands() gathers
 * the entries into one vector.
 */
#include "operations/branch_commands.hpp"

#include "operations/branches.hpp"
#include "operations/stopped_operation.hpp"

namespace tsl {

namespace {

using nlohmann::ordered_json;

// The one entry here whose answer carries data. A name that cannot be used is a normal answer,
// while an error means that the check itself could not be made.
CommandSpec name_problem_command() {
    return pool_command("get_branch_name_problem", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto name = TRY_ARG(a.text("name"));
        return [id, name](AppState& state) -> Result<ordered_json> {
            auto problem = TRY(get_branch_name_problem_body(state, id, name));
            // Null tells the page that the name can be used; otherwise the answer is the sentence
            // to show.
            if (!problem) return nullptr;
            return ordered_json(*problem);
        };
    });
}

CommandSpec create_branch_command() {
    return pool_command("create_branch", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto name = TRY_ARG(a.text("name"));
        auto start_id = TRY_ARG(a.text("startId"));
        // The page's argument is called "switch", a C++ keyword, so the local needs another name.
        auto switch_to = TRY_ARG(a.boolean("switch"));
        return [id, name, start_id, switch_to](AppState& state) -> Result<ordered_json> {
            // The body has no value to give, so TRY only passes on its error and success is
            // answered with null, as in the other changing commands below.
            TRY(create_branch_body(state, id, name, start_id, switch_to));
            return nullptr;
        };
    });
}

CommandSpec switch_branch_command() {
    return pool_command("switch_branch", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto name = TRY_ARG(a.text("name"));
        return [id, name](AppState& state) -> Result<ordered_json> {
            TRY(switch_branch_body(state, id, name));
            return nullptr;
        };
    });
}

CommandSpec checkout_commit_command() {
    return pool_command("checkout_commit", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto object_id = TRY_ARG(a.text("objectId"));
        return [id, object_id](AppState& state) -> Result<ordered_json> {
            TRY(checkout_commit_body(state, id, object_id));
            return nullptr;
        };
    });
}

CommandSpec track_remote_branch_command() {
    return pool_command("track_remote_branch", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        // The full ref name is expected here, such as refs/remotes/origin/main;
        // track_remote_branch_body refuses a short origin/main.
        auto remote_ref = TRY_ARG(a.text("remoteRef"));
        auto name = TRY_ARG(a.text("name"));
        return [id, remote_ref, name](AppState& state) -> Result<ordered_json> {
            TRY(track_remote_branch_body(state, id, remote_ref, name));
            return nullptr;
        };
    });
}

CommandSpec rename_branch_command() {
    return pool_command("rename_branch", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto old_name = TRY_ARG(a.text("oldName"));
        auto new_name = TRY_ARG(a.text("newName"));
        return [id, old_name, new_name](AppState& state) -> Result<ordered_json> {
            TRY(rename_branch_body(state, id, old_name, new_name));
            return nullptr;
        };
    });
}

CommandSpec delete_branch_command() {
    return pool_command("delete_branch", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto name = TRY_ARG(a.text("name"));
        return [id, name](AppState& state) -> Result<ordered_json> {
            TRY(delete_branch_body(state, id, name));
            return nullptr;
        };
    });
}

// continue_operation and abort_operation take only the repository.
CommandSpec stopped_operation_command_spec(std::string name, Result<void> (*body)(AppState&, std::string_view)) {
    // Both lambdas copy the function pointer, so one builder serves either operation. The bodies
    // must keep exactly this signature to be passed in.
    return pool_command(std::move(name), [body](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [id, body](AppState& state) -> Result<ordered_json> {
            TRY(body(state, id));
            return nullptr;
        };
    });
}

}  // namespace

// A new command becomes reachable through this list only when its builder is pushed here.
std::vector<CommandSpec> branch_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(name_problem_command());
    commands.push_back(create_branch_command());
    commands.push_back(switch_branch_command());
    commands.push_back(checkout_commit_command());
    commands.push_back(track_remote_branch_command());
    commands.push_back(rename_branch_command());
    commands.push_back(delete_branch_command());
    commands.push_back(stopped_operation_command_spec("continue_operation", &continue_operation_body));
    commands.push_back(stopped_operation_command_spec("abort_operation", &abort_operation_body));
    return commands;
}

}  // namespace tsl
