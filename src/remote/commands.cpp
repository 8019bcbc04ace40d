/*
 * Defines the remote and GitHub commands and gathers them into one list. Each command has two
 * stages: an outer function reads the arguments and returns a body, and the body later does the
 * work on AppState and turns the result into JSON. A bad argument ends the first stage through
 * TRY_ARG, so no body exists and nothing has been done; a failing operation ends the second
 * through TRY. The work itself is left to the functions of the other remote headers.
 */
#include "remote/commands.hpp"

#include "remote/force_push.hpp"
#include "remote/github.hpp"
#include "remote/github_account.hpp"
#include "remote/publish.hpp"
#include "remote/pull.hpp"
#include "remote/push.hpp"
#include "remote/remotes.hpp"

namespace tsl {

namespace {

using nlohmann::ordered_json;

// Shows the pattern the other commands share. The body is returned and runs after the outer
// function has ended, so it captures the values it needs by copy and must not refer to the
// arguments object.
CommandSpec list_remotes_command() {
    return pool_command("list_remotes", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [id](AppState& state) -> Result<ordered_json> {
            // Starts as an array because a default JSON value is null; a repository without
            // remotes therefore gives [] and not null.
            ordered_json out = ordered_json::array();
            for (const auto& entry : TRY(list_remotes_body(state, id))) out.push_back(remote_entry_to_json(entry));
            return out;
        };
    });
}

CommandSpec fetch_command() {
    return pool_command("fetch", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        // Stays optional all the way into fetch_body, so an absent remote is passed on as absent
        // and not replaced by a default here.
        auto remote = TRY_ARG(a.optional_text("remote"));
        auto prune = TRY_ARG(a.boolean("prune"));
        return [id, remote, prune](AppState& state) -> Result<ordered_json> {
            TRY(fetch_body(state, id, remote, prune));
            // Success without data is answered with JSON null; a failure has already left through
            // TRY.
            return nullptr;
        };
    });
}

CommandSpec pull_command() {
    return pool_command("pull", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        // The mode is turned into its typed form in the first stage, so a mode that cannot be read
        // is an argument error and no pull begins.
        auto mode = TRY_ARG(read_pull_mode(a, "mode"));
        return [id, mode](AppState& state) -> Result<ordered_json> {
            return pull_result_to_json(TRY(pull_body(state, id, mode)));
        };
    });
}

CommandSpec push_command() {
    return pool_command("push", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        // Read in the first stage like the pull mode, so an unreadable target stops the command
        // before push_body is reached.
        auto target = TRY_ARG(read_push_target(a, "target"));
        return [id, target](AppState& state) -> Result<ordered_json> {
            return push_result_to_json(TRY(push_body(state, id, target)));
        };
    });
}

// Computes the plan and returns it as JSON; force_push is a separate command and does not receive
// this plan object.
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
        // Optional, and handed to force_push_body unchanged, so what an absent value means is
        // decided there. The result has the same JSON form as that of push.
        auto expected = TRY_ARG(a.optional_text("expected"));
        return [id, expected](AppState& state) -> Result<ordered_json> {
            return push_result_to_json(TRY(force_push_body(state, id, expected)));
        };
    });
}

CommandSpec publish_repository_command() {
    return pool_command("publish_repository", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        // The whole request is read before the body exists, so a malformed one is refused before
        // anything is published.
        auto request = TRY_ARG(read_publish_request(a, "request"));
        return [id, request](AppState& state) -> Result<ordered_json> {
            return publish_result_to_json(TRY(publish_repository_body(state, id, request)));
        };
    });
}

CommandSpec github_account_command() {
    return pool_command("github_account", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState& state) -> Result<ordered_json> {
            auto account = TRY(github_account(state.github));
            // Having no account is a normal answer, given as null, and is distinct from an error.
            // The test must come before the dereference below.
            if (!account) return nullptr;
            return github_account_to_json(*account);
        };
    });
}

// First half of signing in. The result goes back to the caller, and nothing is kept by this
// command itself.
CommandSpec github_start_sign_in_command() {
    return pool_command("github_start_sign_in", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState& state) -> Result<ordered_json> {
            return sign_in_start_to_json(TRY(github_start_sign_in(state.github)));
        };
    });
}

// Second half of signing in. The caller supplies the device code with each call, and one call
// makes one poll; repeating it is up to the caller.
CommandSpec github_poll_sign_in_command() {
    return pool_command("github_poll_sign_in", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto device_code = TRY_ARG(a.text("deviceCode"));
        return [device_code](AppState& state) -> Result<ordered_json> {
            return sign_in_poll_to_json(TRY(github_poll_sign_in(state.github, device_code)));
        };
    });
}

CommandSpec github_sign_out_command() {
    return pool_command("github_sign_out", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState& state) -> Result<ordered_json> {
            TRY(github_sign_out(state.github));
            return nullptr;
        };
    });
}

CommandSpec github_organizations_command() {
    return pool_command("github_organizations", [](const CommandArgs&) -> ArgResult<PoolBody> {
        return [](AppState& state) -> Result<ordered_json> {
            // The returned value is converted to JSON directly, without a converter function of
            // its own as the other results have.
            return ordered_json(TRY(github_organizations(state.github)));
        };
    });
}

CommandSpec open_github_page_command() {
    return pool_command("open_github_page", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto url = TRY_ARG(a.text("url"));
        // Passes the text together with state.github and answers null on success, as the command
        // has no data to return.
        return [url](AppState& state) -> Result<ordered_json> {
            TRY(open_github_page(state.github, url));
            return nullptr;
        };
    });
}

}  // namespace

// A command defined above is part of the result only if it is added here, so a new one needs both
// its function and a line in this list.
std::vector<CommandSpec> remote_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(list_remotes_command());
    commands.push_back(fetch_command());
    commands.push_back(pull_command());
    commands.push_back(push_command());
    commands.push_back(get_force_push_plan_command());
    commands.push_back(force_push_command());
    commands.push_back(publish_repository_command());
    commands.push_back(github_account_command());
    commands.push_back(github_start_sign_in_command());
    commands.push_back(github_poll_sign_in_command());
    commands.push_back(github_sign_out_command());
    commands.push_back(github_organizations_command());
    commands.push_back(open_github_page_command());
    return commands;
}

}  // namespace tsl
