#include "support/command_call.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tsl::testing {

CommandAnswer call_command(const std::vector<CommandSpec>& table, AppState& state, std::string_view name,
                           const nlohmann::json& args) {
    for (const auto& spec : table) {
        if (spec.name != name) continue;
        CommandArgs reader(spec.name, args);
        auto body = spec.prepare(reader);
        if (!body) return CommandAnswer{std::nullopt, std::nullopt, body.error().text};
        auto result = (*body)(state);
        if (!result) return CommandAnswer{std::nullopt, result.error(), std::nullopt};
        return CommandAnswer{std::move(*result), std::nullopt, std::nullopt};
    }
    ADD_FAILURE() << "no command " << name;
    throw std::runtime_error("no command " + std::string(name));
}

}  // namespace tsl::testing
