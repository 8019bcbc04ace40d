// Strict readers of JSON values that arrive from the page, with the JSON reader's refusal texts
// ("invalid type: integer `5`, expected a string", "invalid length 0, expected ..."). Command
// argument readers and composite records (RepoPath) use these so every refusal reads the same way.
// A refusal is the description text only; the caller wraps it into the shell's rejection.
// parse_json_strict reads JSON text that arrives from outside: nesting deeper than a small limit
// is refused before any value is built, and an object that names a key twice is refused rather
// than letting the last value win.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tsl {

template <class T>
using JsonRead = std::expected<T, std::string>;

// How the description names a value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <value>, expected <expected>"
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);
// "invalid value: <value>, expected <expected>"
std::string invalid_value_text(const nlohmann::json& value, std::string_view expected);
// "invalid length <length>, expected <expected>"
std::string invalid_length_text(std::size_t length, std::string_view expected);
// "missing field `<name>`"
std::string missing_field_text(std::string_view name);

JsonRead<std::string> read_json_string(const nlohmann::json& value);
JsonRead<bool> read_json_bool(const nlohmann::json& value);
// A whole number that fits in 64 bits signed; a fraction is refused, not truncated.
JsonRead<std::int64_t> read_json_i64(const nlohmann::json& value);
JsonRead<std::vector<std::string>> read_json_strings(const nlohmann::json& value);

// How deep outside JSON text may nest (objects and arrays together); an argument object of any
// command needs a handful of levels.
inline constexpr std::size_t kMaxJsonDepth = 32;

// Why parse_json_strict refused a text: the description, and the member of the outermost
// object under which the fault lies (empty when the fault is not inside one, or is a bad text).
struct JsonRefusal {
    std::string member;
    std::string description;
};

// The value of a JSON text, or the refusal: "the text is not valid JSON: ...", "the value nests
// deeper than 32 levels", "duplicate field `kind`".
std::expected<nlohmann::json, JsonRefusal> parse_json_strict(std::string_view text,
                                                             std::size_t max_depth = kMaxJsonDepth);

}  // namespace tsl
