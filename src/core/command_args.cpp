/*
 * Turns a call's JSON arguments into typed values, or into a plain-text Rejection saying what was
 * wrong. A required reader looks its key up with find, answers missing when there is no such key,
 * and otherwise hands the value to a JSON reader whose error wrap completes with key and command.
 * The optional readers settle absent and null first and go on to read only what is left.
 * read_call_arguments comes earlier in a call: it builds the object that a CommandArgs then refers
 * to without copying, so that object must outlive the CommandArgs.
 */
#include "core/command_args.hpp"

#include <fmt/format.h>

#include "base/json_reader.hpp"

namespace tsl {

namespace {

// The one place with this wording, shared by CommandArgs::invalid and read_call_arguments. Key
// "id", command "open" and description "bad" give: invalid args `id` for command `open`: bad.
Rejection invalid_args(std::string_view key, std::string_view command, std::string_view description) {
    return Rejection{fmt::format("invalid args `{}` for command `{}`: {}", key, command, description)};
}

template <class T>
ArgResult<T> wrap(const CommandArgs& args, std::string_view key, JsonRead<T> read) {
    // A JSON reader knows only the value, so its error is just the description; key and command
    // are added here.
    if (!read) return std::unexpected(args.invalid(key, read.error()));
    return std::move(*read);
}

// All or nothing: the first element that is not a path ends the read, and its error cannot tell
// the index because only the element is passed on. An empty array gives an empty list.
JsonRead<std::vector<RepoPath>> read_repo_paths(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<RepoPath> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto path = repo_path_from_json(element);
        if (!path) return std::unexpected(std::move(path).error());
        out.push_back(std::move(*path));
    }
    return out;
}

// An optional argument: absent and null are both none, anything else must read as T.
template <class T, class Reader>
ArgResult<std::optional<T>> optional_of(const CommandArgs& args, std::string_view key, const nlohmann::json* value,
                                        Reader reader) {
    // Must come before the reader, which would refuse null as a wrong type.
    if (!value || value->is_null()) return std::optional<T>();
    auto read = wrap<T>(args, key, reader(*value));
    if (!read) return std::unexpected(std::move(read).error());
    return std::optional<T>(std::move(*read));
}

}  // namespace

const nlohmann::json* CommandArgs::find(std::string_view key) const {
    // For anything but an object every key counts as absent, so required readers answer missing
    // and optional ones give none.
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    // Points into the caller's JSON, so it holds only while that object lives unchanged.
    return it == args_.end() ? nullptr : &*it;
}

Rejection CommandArgs::missing(std::string_view key) const {
    return Rejection{fmt::format("command {} missing required key {}", command_, key)};
}

Rejection CommandArgs::invalid(std::string_view key, std::string_view description) const {
    return invalid_args(key, command_, description);
}

ArgResult<std::string> CommandArgs::text(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(missing(key));
    return wrap(*this, key, read_json_string(*value));
}

ArgResult<bool> CommandArgs::boolean(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(missing(key));
    return wrap(*this, key, read_json_bool(*value));
}

ArgResult<std::int64_t> CommandArgs::integer(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(missing(key));
    return wrap(*this, key, read_json_i64(*value));
}

ArgResult<RepoPath> CommandArgs::repo_path(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(missing(key));
    return wrap(*this, key, repo_path_from_json(*value));
}

ArgResult<std::vector<RepoPath>> CommandArgs::repo_paths(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(missing(key));
    return wrap(*this, key, read_repo_paths(*value));
}

ArgResult<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(missing(key));
    return wrap(*this, key, read_json_strings(*value));
}

ArgResult<nlohmann::json> CommandArgs::value(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(missing(key));
    // Returned as a copy, so a command body may keep it after the argument object is gone. A JSON
    // null passes as a value here.
    return *value;
}

ArgResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    return optional_of<std::string>(*this, key, find(key), read_json_string);
}

ArgResult<std::optional<std::int64_t>> CommandArgs::optional_integer(std::string_view key) const {
    return optional_of<std::int64_t>(*this, key, find(key), read_json_i64);
}

ArgResult<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
    return optional_of<bool>(*this, key, find(key), read_json_bool);
}

// Skips optional_of because any JSON type is welcome and no read can fail; a caller cannot tell
// null from an absent key.
ArgResult<std::optional<nlohmann::json>> CommandArgs::optional_value(std::string_view key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(*value);
}

ArgResult<nlohmann::json> read_call_arguments(std::string_view command, std::string_view text) {
    // Settled before parsing, since an empty text is not valid JSON. A text of blanks is not empty
    // and does reach the parser.
    if (text.empty()) return nlohmann::json::object();
    auto parsed = parse_json_strict(text);
    if (!parsed) {
        const JsonRefusal& why = parsed.error();
        // A refusal that names a member reads like one bad argument; without a member the text
        // leaves the key out.
        if (why.member.empty()) {
            return std::unexpected(Rejection{fmt::format("invalid args for command `{}`: {}", command, why.description)});
        }
        return std::unexpected(invalid_args(why.member, command, why.description));
    }
    // Valid JSON such as [1] or null gets this far and is stopped here, so a successful result is
    // always an object.
    if (!parsed->is_object()) {
        return std::unexpected(
            Rejection{fmt::format("invalid args for command `{}`: the arguments are not a JSON object", command)});
    }
    return std::move(*parsed);
}

}  // namespace tsl
