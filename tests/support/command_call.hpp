// Calls one command of a module's CommandSpec list the way the dispatcher does, on the calling
// thread: the arguments are read from JSON, the body runs, and the answer is the result's JSON,
// the AppError, or the shell's rejection text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/commands.hpp"

namespace tsl::testing {

struct CommandAnswer {
    std::optional<nlohmann::ordered_json> result;
    std::optional<AppError> error;
    std::optional<std::string> rejection;
};

// Fails the test (and throws) when the name is not in the table.
CommandAnswer call_command(const std::vector<CommandSpec>& table, AppState& state, std::string_view name,
                           const nlohmann::json& args);

// The same for a command of any kind (pool, task or main), reading its state objects from the
// context as the dispatcher does.
CommandAnswer call_command(const std::vector<CommandSpec>& table, const AppContext& context, std::string_view name,
                           const nlohmann::json& args);

// The answer's result; fails the test (naming the command and what came instead) when there is none.
nlohmann::ordered_json expect_result(const CommandAnswer& answer, std::string_view name);
// The answer's AppError; fails the test when the command did not fail with one.
AppError expect_error(const CommandAnswer& answer, std::string_view name);

}  // namespace tsl::testing
