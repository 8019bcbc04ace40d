/*
 * Defines the two preview commands in two phases: the outer lambda reads the arguments and returns
 * a body, and the body does the work once it is given the AppState. A missing or malformed
 * argument therefore ends the command before any repository is touched.
 */
#include "preview/commands.hpp"

#include "preview/builder.hpp"
#include "preview/execute.hpp"
#include "preview/records.hpp"

namespace tsl {
namespace {

using nlohmann::ordered_json;

CommandSpec preview_operation_command() {
    return pool_command("preview_operation", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto value = TRY_ARG(a.value("operation"));
        auto operation = read_git_operation(value);
        if (!operation) return std::unexpected(a.invalid("operation", operation.error()));
        // Captures copies, because the body runs after this lambda has returned and its locals are
        // gone.
        return [id, operation = *operation](AppState& state) -> Result<ordered_json> {
            return preview_to_json(TRY(preview_operation_body(state, id, operation)));
        };
    });
}

CommandSpec execute_operation_command() {
    return pool_command("execute_operation", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto preview_id = TRY_ARG(a.text("previewId"));
        return [id, preview_id](AppState& state) -> Result<ordered_json> {
            // The outcome reaches the caller as a plain JSON string, "completed" or "conflicts".
            return ordered_json(execute_outcome_text(TRY(execute_operation_body(state, id, preview_id))));
        };
    });
}

}  // namespace

std::vector<CommandSpec> preview_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(preview_operation_command());
    commands.push_back(execute_operation_command());
    return commands;
}

}  // namespace tsl
