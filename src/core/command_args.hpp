// Reading a command's arguments from the page's JSON object, with the shell's own rejection texts:
// "command {} missing required key {}" and "invalid args `{}` for command `{}`: {}". A rejection is
// a plain text, not an AppError; the command's body never runs after one. read_call_arguments is
// where both transports turn the text they received into the argument object.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/repo_path.hpp"

namespace tsl {

// The shell's plain-text refusal of a call.
struct Rejection {
    std::string text;
};

template <class T>
using ArgResult = std::expected<T, Rejection>;

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    // Required values: missing key → missing-key text; null or another type → invalid-args text.
    ArgResult<std::string> text(std::string_view key) const;
    ArgResult<bool> boolean(std::string_view key) const;
    ArgResult<std::int64_t> integer(std::string_view key) const;
    ArgResult<RepoPath> repo_path(std::string_view key) const;
    ArgResult<std::vector<RepoPath>> repo_paths(std::string_view key) const;
    ArgResult<std::vector<std::string>> texts(std::string_view key) const;
    ArgResult<nlohmann::json> value(std::string_view key) const;  // any JSON value, present

    // Optional values: missing key and null both give none.
    ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ArgResult<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
    ArgResult<std::optional<bool>> optional_boolean(std::string_view key) const;
    ArgResult<std::optional<nlohmann::json>> optional_value(std::string_view key) const;

    // The texts themselves, for readers of composite arguments.
    Rejection missing(std::string_view key) const;
    Rejection invalid(std::string_view key, std::string_view description) const;

    std::string_view command() const { return command_; }

private:
    const nlohmann::json* find(std::string_view key) const;
    std::string command_;
    const nlohmann::json& args_;
};

// The argument object of a call from the JSON text a transport received (an empty text is {}),
// or the shell's refusal: a text that is not one JSON object, that nests too deep (refused before
// any value is built) or whose objects name a key twice at any depth.
ArgResult<nlohmann::json> read_call_arguments(std::string_view command, std::string_view text);

}  // namespace tsl

// Unwraps an ArgResult inside a command's argument reader, returning the rejection.
#define TRY_ARG(...)                                                         \
    ({                                                                       \
        auto&& tsl_arg_result_ = (__VA_ARGS__);                              \
        if (!tsl_arg_result_) return std::unexpected(std::move(tsl_arg_result_).error()); \
        std::move(tsl_arg_result_).value();                                  \
    })
