/*
 * Finds a command by name, runs it in one of three ways and sends one answer through the
 * Responder. Main commands run at once, while task and pool commands first read their arguments on
 * the calling thread and then run their body through run_body, on the pool or in place. Refused
 * arguments and a missing AppState are answered as plain text before any body starts; a body's own
 * failure or exception goes out as an error's JSON. The table does not change after construction,
 * so lookups take no lock.
 */
#include "core/commands.hpp"

#include <cxxabi.h>

#include <exception>
#include <typeinfo>

#include <fmt/format.h>

#include "base/json_writer.hpp"
#include "base/task_pool.hpp"

namespace tsl {
namespace {

std::string to_json_text(const nlohmann::ordered_json& value) { return json_text(value); }

// Takes an rvalue so that a finished JsonText can be moved out rather than copied or written
// again.
std::string to_json_text(CommandResult&& value) {
    if (auto* text = std::get_if<JsonText>(&value)) return std::move(text->text);
    return json_text(std::get<nlohmann::ordered_json>(value));
}

// What went wrong when a body threw, as the detail of the Internal answer.
std::string exception_description() {
    // Call this only inside a catch block: the type lookup and the bare throw below both need a
    // current exception, and without one the throw would end the program.
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string name = type ? type->name() : "unknown";
    if (type) {
        int status = 0;
        char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        if (status == 0 && readable) name = readable;
        // The demangler allocates its buffer with malloc, so it is freed here; after a failure the
        // pointer is null and the mangled name stays in use.
        std::free(readable);
    }
    try {
        // Rethrown to reach what(), which the type alone cannot give. A std::runtime_error("disk
        // full") becomes "the task threw std::runtime_error: disk full".
        throw;
    } catch (const std::exception& e) {
        return fmt::format("the task threw {}: {}", name, e.what());
    } catch (...) {
        return fmt::format("the task threw {}", name);
    }
}

void answer(Responder& responder, Result<CommandResult>&& result) {
    if (result) {
        responder.resolve(to_json_text(std::move(*result)));
    } else {
        responder.reject_error(to_json_text(error_to_json(result.error())));
    }
}

// A template because task bodies return a Result of plain JSON and pool bodies one of
// CommandResult; the assignment below converts either.
template <class Body>
void run_body(const Body& body, Responder& responder) {
    Result<CommandResult> result = fail(ErrorKind::Internal, "A background task failed.");
    try {
        result = body();
    } catch (...) {
        result = fail(with_detail(make_error(ErrorKind::Internal, "A background task failed."), exception_description()));
    }
    // Outside the try, so an exception from the responder cannot lead to a second answer.
    answer(responder, std::move(result));
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string state_missing_text(std::string_view key, std::string_view command) {
    return fmt::format("state `{}` is not registered for command `{}`", key, command);
}

Dispatcher::Dispatcher(std::vector<CommandSpec> table, AppContext context, TaskPool& pool)
    : context_(std::move(context)), pool_(pool) {
    for (auto& spec : table) {
        // Copied first because the spec is moved in the same call. When two specs share a name,
        // emplace keeps the earlier one.
        std::string name = spec.name;
        table_.emplace(std::move(name), std::move(spec));
    }
}

bool Dispatcher::invoke_handler(std::string_view name, const nlohmann::json& args, std::shared_ptr<Responder> responder,
                                bool on_this_thread) {
    auto found = table_.find(name);
    if (found == table_.end()) return false;
    const CommandSpec& spec = found->second;
    // Refers to args, which may be gone once this call returns; a body must therefore hold its own
    // copies of what it read.
    CommandArgs reader(spec.name, args);

    if (spec.main) {
        // Runs on the calling thread whatever on_this_thread says.
        auto result = spec.main(reader, context_);
        if (result) {
            responder->resolve(to_json_text(*result));
        } else {
            responder->reject_text(std::move(result.error().text));
        }
        return true;
    }

    if (spec.task) {
        auto body = spec.task(reader, context_);
        if (!body) {
            responder->reject_text(std::move(body.error().text));
            return true;
        }
        if (on_this_thread) {
            run_body(*body, *responder);
        } else {
            // The job owns the body and the responder, since this call returns without waiting for
            // it.
            pool_.submit([body = std::move(*body), responder = std::move(responder)] { run_body(body, *responder); });
        }
        return true;
    }

    // Only pool commands need AppState, and it is checked before the arguments, so a missing state
    // is reported even when those are bad too.
    if (!context_.state) {
        responder->reject_text(state_missing_text("state", spec.name));
        return true;
    }
    auto body = spec.prepare(reader);
    if (!body) {
        responder->reject_text(std::move(body.error().text));
        return true;
    }
    if (on_this_thread) {
        run_body([&] { return (*body)(*context_.state); }, *responder);
        return true;
    }
    // The copied shared_ptr keeps AppState alive until the job ends.
    pool_.submit([state = context_.state, body = std::move(*body), responder = std::move(responder)] {
        run_body([&] { return body(*state); }, *responder);
    });
    return true;
}

}  // namespace tsl
