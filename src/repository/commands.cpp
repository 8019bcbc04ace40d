/*
 * Binds command names to the functions that answer them. Each command works in two steps: its
 * arguments are read and checked first, and the body that comes out of this runs later with the
 * application state. The reading bodies resolve the repository id before anything else, so an
 * unknown id ends them early.
 */
#include "repository/commands.hpp"

#include "git/version.hpp"
#include "repository/fingerprint.hpp"
#include "repository/refs.hpp"
#include "repository/registry.hpp"
#include "repository/state.hpp"
#include "repository/trust.hpp"

namespace tsl {

namespace {

using Json = nlohmann::ordered_json;

Result<Json> get_repository_state(AppState& state, const std::string& repository_id) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    return repository_state_to_json(TRY(read_repository_state(repository)));
}

// Answers with JSON text that is already written, hence CommandResult instead of Json. The git
// version is fetched first because read_ref_listing takes its major and minor numbers.
Result<CommandResult> list_refs(AppState& state, const std::string& repository_id) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    const GitInfo info = TRY(ensure_git_version(state));
    return JsonText{ref_listing_json_text(TRY(read_ref_listing(repository.root, info.version.major, info.version.minor)))};
}

Result<Json> get_repository_fingerprint(AppState& state, const std::string& repository_id) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    return Json(repository_fingerprint(repository));
}

Result<Json> get_repository_programs(AppState& state, const std::string& repository_id) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json json = Json::array();
    for (const auto& finding : TRY(list_repository_programs(repository))) json.push_back(repository_program_to_json(finding));
    return json;
}

// A command whose only argument is repositoryId; the body answers a value or ready JSON text.
template <class Answer>
CommandSpec repository_command(std::string name, Result<Answer> (*body)(AppState&, const std::string&)) {
    // The outer lambda reads the id, so a bad argument fails before a body exists. The inner one
    // holds copies and does not depend on the CommandArgs reference.
    return pool_command(std::move(name), [body](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [body, id](AppState& s) { return body(s, id); };
    });
}

}  // namespace

std::vector<CommandSpec> repository_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(repository_command("get_repository_state", &get_repository_state));
    commands.push_back(repository_command("list_refs", &list_refs));
    commands.push_back(repository_command("get_repository_fingerprint", &get_repository_fingerprint));
    commands.push_back(repository_command("get_repository_programs", &get_repository_programs));
    // Written out because repository_command passes on nothing but the id, and this command also
    // needs a boolean.
    commands.push_back(pool_command("set_repository_trust", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto trusted = TRY_ARG(a.boolean("trusted"));
        // The return type is spelled out because the body returns either an error from TRY or
        // nullptr, which becomes JSON null on success.
        return [id, trusted](AppState& s) -> Result<Json> {
            TRY(set_repository_trust(s, id, trusted));
            return nullptr;
        };
    }));
    return commands;
}

}  // namespace tsl
