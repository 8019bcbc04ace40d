// The IPC command table and dispatcher. Each module contributes its commands as CommandSpec
// entries (see repository/commands.hpp and the like); invoke_handler matches the page's command
// name exactly, reads the arguments, runs the body on the blocking pool and answers through the
// Responder: a JSON result (an empty result is null), an AppError's JSON, or the shell's text.
//
// A typical pool command:
//   pool_command("forget_repository", [](const CommandArgs& a) -> ArgResult<PoolBody> {
//       auto id = TRY_ARG(a.text("repositoryId"));
//       return [id](AppState& s) -> Result<nlohmann::ordered_json> {
//           TRY(forget_repository(s, id));
//           return nullptr;
//       };
//   })
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "command_args.hpp"
#include "error.hpp"

namespace tsl {

// One-shot answer of one call; the transport decides which thread delivers it to the page.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0;            // success: the result as JSON text
    virtual void reject_error(std::string json_text) = 0;       // an AppError's JSON
    virtual void reject_text(std::string text) = 0;             // the shell's own refusal
};

// The work of a pool command once its arguments are read; runs on a blocking worker.
using PoolBody = std::function<Result<nlohmann::ordered_json>(AppState&)>;

struct CommandSpec {
    std::string name;
    // Reads the arguments and returns the body, or the shell's rejection.
    std::function<ArgResult<PoolBody>(const CommandArgs&)> prepare;
};

inline CommandSpec pool_command(std::string name, std::function<ArgResult<PoolBody>(const CommandArgs&)> prepare) {
    return CommandSpec{std::move(name), std::move(prepare)};
}

}  // namespace tsl
