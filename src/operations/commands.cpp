#include "operations/commands.hpp"

#include <limits>

#include "json_reader.hpp"
#include "operations/activity.hpp"

namespace tsl {

namespace {

using nlohmann::ordered_json;

// An optional non-negative whole number; a negative or fractional value is a mistyped argument.
ArgResult<std::optional<std::int64_t>> optional_count(const CommandArgs& args, std::string_view key) {
    auto value = TRY_ARG(args.optional_value(key));
    if (!value) return std::optional<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return std::optional<std::int64_t>(static_cast<std::int64_t>(std::min(n, max)));
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (n >= 0) return std::optional<std::int64_t>(n);
        return std::unexpected(args.invalid(key, invalid_value_text(*value, "usize")));
    }
    return std::unexpected(args.invalid(key, invalid_type_text(*value, "usize")));
}

CommandSpec list_activity_command() {
    return pool_command("list_activity", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto limit = TRY_ARG(optional_count(a, "limit"));
        return [id, limit](AppState& state) -> Result<ordered_json> {
            auto entries = TRY(list_activity_body(state, id, limit));
            ordered_json out = ordered_json::array();
            for (const auto& entry : entries) out.push_back(activity_entry_to_json(entry));
            return out;
        };
    });
}

}  // namespace

std::vector<CommandSpec> operations_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(list_activity_command());
    return commands;
}

}  // namespace tsl
