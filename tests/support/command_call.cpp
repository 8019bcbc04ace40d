/*
 * Runs a table entry synchronously and sorts the outcome into one of three slots: a result, an
 * AppError or a rejection text. Lookup is by name and the first match wins. The context overload
 * handles the main and task forms itself and hands what remains to the state overload, which
 * prepares a body from the arguments and then runs it. The expect helpers unpack the answer for a
 * test.
 */
#include "support/command_call.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tsl::testing {

CommandAnswer call_command(const std::vector<CommandSpec>& table, AppState& state, std::string_view name,
                           const nlohmann::json& args) {
    for (const auto& spec : table) {
        if (spec.name != name) continue;
        CommandArgs reader(spec.name, args);
        // A failure while preparing becomes a rejection and no body runs; a failure of the body
        // itself becomes an AppError.
        auto body = spec.prepare(reader);
        if (!body) return CommandAnswer{std::nullopt, std::nullopt, body.error().text};
        auto result = (*body)(state);
        if (!result) return CommandAnswer{std::nullopt, result.error(), std::nullopt};
        // Text the body wrote itself is read back, so a test sees the same value either way.
        if (auto* text = std::get_if<JsonText>(&*result)) {
            return CommandAnswer{nlohmann::ordered_json::parse(text->text), std::nullopt, std::nullopt};
        }
        return CommandAnswer{std::move(std::get<nlohmann::ordered_json>(*result)), std::nullopt, std::nullopt};
    }
    ADD_FAILURE() << "no command " << name;
    throw std::runtime_error("no command " + std::string(name));
}

namespace {
CommandAnswer answer_of(Result<nlohmann::ordered_json> result) {
    if (!result) return CommandAnswer{std::nullopt, result.error(), std::nullopt};
    return CommandAnswer{std::move(*result), std::nullopt, std::nullopt};
}
}  // namespace

CommandAnswer call_command(const std::vector<CommandSpec>& table, const AppContext& context, std::string_view name,
                           const nlohmann::json& args) {
    for (const auto& spec : table) {
        if (spec.name != name) continue;
        CommandArgs reader(spec.name, args);
        // A main command's failure is reported as rejection text, unlike a task, whose body can
        // still fail with an AppError after preparing succeeded.
        if (spec.main) {
            auto result = spec.main(reader, context);
            if (!result) return CommandAnswer{std::nullopt, std::nullopt, result.error().text};
            return CommandAnswer{std::move(*result), std::nullopt, std::nullopt};
        }
        if (spec.task) {
            auto body = spec.task(reader, context);
            if (!body) return CommandAnswer{std::nullopt, std::nullopt, body.error().text};
            return answer_of((*body)());
        }
        if (!context.state) return CommandAnswer{std::nullopt, std::nullopt, state_missing_text("state", spec.name)};
        // The name was just found in this table, so the second lookup stops at the same entry.
        return call_command(table, *context.state, name, args);
    }
    ADD_FAILURE() << "no command " << name;
    throw std::runtime_error("no command " + std::string(name));
}

nlohmann::ordered_json expect_result(const CommandAnswer& answer, std::string_view name) {
    if (!answer.result) {
        // ADD_FAILURE records the failure without leaving the function, so the caller goes on with
        // a JSON null.
        ADD_FAILURE() << name << ": " << (answer.error ? format_app_error(*answer.error) : answer.rejection.value_or("?"));
        return nullptr;
    }
    return *answer.result;
}

AppError expect_error(const CommandAnswer& answer, std::string_view name) {
    if (!answer.error) {
        ADD_FAILURE() << name << " did not fail with an AppError";
        // A placeholder error lets the caller's later checks run after the failure has been
        // recorded.
        return make_error(ErrorKind::Internal, "none");
    }
    return *answer.error;
}

}  // namespace tsl::testing
