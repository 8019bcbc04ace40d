/*
 * Turns JSON arguments into calls on the operation bodies and their results back into JSON. Each
 * command is built in two stages: an outer lambda reads and checks the arguments, and the inner
 * lambda it returns does the work once it is given the AppState. A bad argument therefore ends the
 * call before any repository is touched. Errors from a body pass through TRY unchanged, and no
 * state is kept here between calls.
 */
#include "operations/commands.hpp"

#include <limits>

#include "base/json_reader.hpp"
#include "operations/activity.hpp"
#include "operations/checkpoint_list.hpp"
#include "operations/commit.hpp"

namespace tsl {

namespace {

using nlohmann::ordered_json;

// An optional non-negative whole number; a negative or fractional value is a mistyped argument.
ArgResult<std::optional<std::int64_t>> optional_count(const CommandArgs& args, std::string_view key) {
    auto value = TRY_ARG(args.optional_value(key));
    if (!value) return std::optional<std::int64_t>();
    // Tested before the signed case because nlohmann's is_number_integer() is also true for
    // unsigned values. Read as signed, 18446744073709551615 would turn into -1 and be refused as
    // negative.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // Clamped so the cast cannot go negative: 9223372036854775808 becomes 9223372036854775807.
        return std::optional<std::int64_t>(static_cast<std::int64_t>(std::min(n, max)));
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (n >= 0) return std::optional<std::int64_t>(n);
        // A whole number below zero, such as -3, has the right type but a bad value; 2.5 or "5"
        // falls through to the type error below.
        return std::unexpected(args.invalid(key, invalid_value_text(*value, "usize")));
    }
    return std::unexpected(args.invalid(key, invalid_type_text(*value, "usize")));
}

CommandSpec list_activity_command() {
    return pool_command("list_activity", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto limit = TRY_ARG(optional_count(a, "limit"));
        // Captures are copies, since the parser's locals are gone by the time the body runs.
        return [id, limit](AppState& state) -> Result<ordered_json> {
            auto entries = TRY(list_activity_body(state, id, limit));
            // Starts as an array so that no entries gives [] and not null.
            ordered_json out = ordered_json::array();
            for (const auto& entry : entries) out.push_back(activity_entry_to_json(entry));
            return out;
        };
    });
}

CommandSpec stage_paths_command() {
    return pool_command("stage_paths", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto paths = TRY_ARG(a.repo_paths("paths"));
        return [id, paths](AppState& state) -> Result<ordered_json> {
            TRY(stage_paths_body(state, id, paths));
            // Success carries no data, so the reply is JSON null.
            return nullptr;
        };
    });
}

CommandSpec commit_files_command() {
    return pool_command("commit_files", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto message = TRY_ARG(a.text("message"));
        auto amend = TRY_ARG(a.boolean("amend"));
        // An empty list is not refused at this point: commit_work accepts it when amending, which
        // then changes only the message.
        auto paths = TRY_ARG(a.repo_paths("paths"));
        return [id, message, amend, paths](AppState& state) -> Result<ordered_json> {
            return commit_result_to_json(TRY(commit_files_body(state, id, message, amend, paths)));
        };
    });
}

CommandSpec list_checkpoints_command() {
    return pool_command("list_checkpoints", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [id](AppState& state) -> Result<ordered_json> {
            auto checkpoints = TRY(list_checkpoints_body(state, id));
            ordered_json out = ordered_json::array();
            for (const auto& checkpoint : checkpoints) out.push_back(checkpoint_to_json(checkpoint));
            return out;
        };
    });
}

CommandSpec delete_checkpoint_command() {
    return pool_command("delete_checkpoint", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto checkpoint_id = TRY_ARG(a.text("checkpointId"));
        return [id, checkpoint_id](AppState& state) -> Result<ordered_json> {
            TRY(delete_checkpoint_body(state, id, checkpoint_id));
            return nullptr;
        };
    });
}

}  // namespace

// A command built above reaches the dispatcher only if it is also pushed here.
std::vector<CommandSpec> operations_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(list_activity_command());
    commands.push_back(stage_paths_command());
    commands.push_back(commit_files_command());
    commands.push_back(list_checkpoints_command());
    commands.push_back(delete_checkpoint_command());
    return commands;
}

}  // namespace tsl
