// The IPC command table and dispatcher. Each module contributes its commands as CommandSpec
// entries (`std::vector<CommandSpec> <module>_commands()`); command_table() (app/command_table.hpp) joins them. A
// Dispatcher's invoke_handler matches the page's command name exactly, reads the arguments, runs
// the body on the blocking pool (or, for the few main commands, at once; a task command's body
// gets the state objects it read from the context instead of AppState) and answers through the
// Responder: a JSON result (an empty result is null), an AppError's JSON, or the shell's text.
// An exception escaping a body is the Internal "A background task failed." answer.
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
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/app_context.hpp"
#include "core/app_state.hpp"
#include "core/command_args.hpp"

namespace tsl {

// One-shot answer of one call; the transport decides which thread delivers it to the page.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0;            // success: the result as JSON text
    virtual void reject_error(std::string json_text) = 0;       // an AppError's JSON
    virtual void reject_text(std::string text) = 0;             // the shell's own refusal
};

// A result already written as JSON text (base/json_writer.hpp), answered as it is; for the large ones.
struct JsonText {
    std::string text;
    bool operator==(const JsonText&) const = default;
};

// What a pool body answers: a value the dispatcher writes as JSON text, or the text itself.
using CommandResult = std::variant<nlohmann::ordered_json, JsonText>;

// The work of a pool command once its arguments are read; runs on a blocking worker.
using PoolBody = std::function<Result<CommandResult>(AppState&)>;

// The work of a main command: small, answered by the dispatcher before it returns.
using MainBody = std::function<ArgResult<nlohmann::ordered_json>(const CommandArgs&, const AppContext&)>;

// The work of a task command (network waits rather than git): it holds the state objects its
// preparation took from the context and runs on a worker like a pool body.
using TaskBody = std::function<Result<nlohmann::ordered_json>()>;

struct CommandSpec {
    std::string name;
    // Pool command: reads the arguments and returns the body, or the shell's rejection.
    std::function<ArgResult<PoolBody>(const CommandArgs&)> prepare;
    // Main command (set instead of prepare).
    MainBody main;
    // Task command (set instead of prepare): reads the arguments and the state objects it needs.
    std::function<ArgResult<TaskBody>(const CommandArgs&, const AppContext&)> task;
};

inline CommandSpec pool_command(std::string name, std::function<ArgResult<PoolBody>(const CommandArgs&)> prepare) {
    return CommandSpec{std::move(name), std::move(prepare), {}, {}};
}

inline CommandSpec main_command(std::string name, MainBody body) {
    return CommandSpec{std::move(name), {}, std::move(body), {}};
}

inline CommandSpec task_command(std::string name,
                                std::function<ArgResult<TaskBody>(const CommandArgs&, const AppContext&)> prepare) {
    return CommandSpec{std::move(name), {}, {}, std::move(prepare)};
}

// The shell's refusal of a command whose state object is missing.
std::string state_missing_text(std::string_view key, std::string_view command);

class TaskPool;

// The shell's refusal of a name that is not in the table: "Command {} not found".
std::string command_not_found_text(std::string_view name);

// Dispatches the page's calls. Thread-safe: the table is fixed at construction.
class Dispatcher {
public:
    Dispatcher(std::vector<CommandSpec> table, AppContext context, TaskPool& pool);

    // False when the name is not in the table: the call is not answered and the transport refuses
    // it with command_not_found_text. True otherwise: the command was started or answered. A
    // caller whose thread may block (a transport that waits for the answer anyway) passes
    // `on_this_thread` and the command's blocking work runs there instead of on the pool.
    bool invoke_handler(std::string_view name, const nlohmann::json& args, std::shared_ptr<Responder> responder,
                        bool on_this_thread = false);

    const AppContext& context() const { return context_; }

private:
    std::map<std::string, CommandSpec, std::less<>> table_;
    AppContext context_;
    TaskPool& pool_;
};

}  // namespace tsl
