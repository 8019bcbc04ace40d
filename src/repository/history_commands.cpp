/*
 * Binds the wire names of the repository reading commands to the functions that answer them. Each
 * factory works in two stages: an outer lambda parses the JSON arguments and stops at the first
 * bad one, and the inner lambda it returns keeps copies of the parsed values and does the work
 * against the AppState. The diff, detail and prepared message bodies resolve the repository id
 * first, while listing and search pass the id on together with the state. Errors of either stage
 * leave early through TRY_ARG or TRY.
 */
#include "repository/history_commands.hpp"

#include "repository/commits/details.hpp"
#include "repository/diff.hpp"
#include "repository/history.hpp"
#include "repository/merge_message.hpp"
#include "repository/registry.hpp"
#include "repository/search.hpp"

namespace tsl {

namespace {

using Json = nlohmann::ordered_json;

// Keeps absent and malformed apart: no value gives an empty optional, while a value that is no
// valid path becomes an argument error under its key.
ArgResult<std::optional<RepoPath>> optional_repo_path(const CommandArgs& a, std::string_view key) {
    auto value = TRY_ARG(a.optional_value(key));
    if (!value) return std::optional<RepoPath>();
    auto path = repo_path_from_json(*value);
    if (!path) return std::unexpected(a.invalid(key, path.error()));
    return std::optional<RepoPath>(std::move(*path));
}

// The accepted names in the message are literal text, so a kind added to diff_kind_from_name has
// to be added here as well.
ArgResult<DiffKind> diff_kind_arg(const CommandArgs& a) {
    auto name = TRY_ARG(a.text("kind"));
    auto kind = diff_kind_from_name(name);
    if (!kind) {
        return std::unexpected(a.invalid(
            "kind", "unknown variant `" + name + "`, expected one of `staged`, `unstaged`, `untracked`, `changes`"));
    }
    return *kind;
}

ArgResult<std::optional<std::uint64_t>> optional_unsigned(const CommandArgs& a, std::string_view key) {
    auto value = TRY_ARG(a.optional_integer(key));
    // Refused before the cast below, which would turn -1 into 18446744073709551615.
    if (value && *value < 0) {
        return std::unexpected(a.invalid(key, "invalid value: integer `" + std::to_string(*value) + "`, expected usize"));
    }
    if (!value) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value));
}

CommandSpec get_worktree_diff_command() {
    return pool_command("get_worktree_diff", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto path = TRY_ARG(a.repo_path("path"));
        auto old_path = TRY_ARG(optional_repo_path(a, "oldPath"));
        auto kind = TRY_ARG(diff_kind_arg(a));
        // Captured by copy because the body runs after this lambda has returned, when its locals
        // no longer exist.
        return [=](AppState& s) -> Result<Json> {
            Repository repo = TRY(resolve_repository(s, id));
            return file_diff_to_json(TRY(read_worktree_diff(repo, path, old_path, kind)));
        };
    });
}

CommandSpec get_commit_diff_command() {
    return pool_command("get_commit_diff", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto object_id = TRY_ARG(a.text("objectId"));
        auto parent_id = TRY_ARG(a.optional_text("parentId"));
        auto path = TRY_ARG(a.repo_path("path"));
        auto old_path = TRY_ARG(optional_repo_path(a, "oldPath"));
        return [=](AppState& s) -> Result<Json> {
            Repository repo = TRY(resolve_repository(s, id));
            // Both ids travel as plain text; the reader judges their form, and an absent parent_id
            // reaches it as an empty optional.
            return file_diff_to_json(TRY(read_commit_diff(repo, object_id, parent_id, path, old_path)));
        };
    });
}

CommandSpec get_commit_command() {
    return pool_command("get_commit", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto object_id = TRY_ARG(a.text("objectId"));
        auto parent_id = TRY_ARG(a.optional_text("parentId"));
        return [=](AppState& s) -> Result<Json> {
            Repository repo = TRY(resolve_repository(s, id));
            return commit_detail_to_json(TRY(read_commit_detail(repo, object_id, parent_id)));
        };
    });
}

CommandSpec get_prepared_message_command() {
    return pool_command("get_prepared_message", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        return [=](AppState& s) -> Result<Json> {
            Repository repo = TRY(resolve_repository(s, id));
            auto message = read_prepared_message(repo.git_dir);
            // Having no prepared message is a normal answer, so it becomes JSON null and not an
            // error.
            return message ? Json(*message) : Json(nullptr);
        };
    });
}

CommandSpec list_commits_command() {
    return pool_command("list_commits", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto cursor = TRY_ARG(a.optional_text("cursor"));
        auto limit = TRY_ARG(optional_unsigned(a, "limit"));
        // Returns a CommandResult instead of Json because the page is already finished JSON text,
        // which spares building a JSON value for each commit of a large page.
        return [=](AppState& s) -> Result<CommandResult> {
            return JsonText{commit_page_json_text(TRY(list_commits(s, id, cursor, limit)))};
        };
    });
}

CommandSpec search_commits_command() {
    return pool_command("search_commits", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto text = TRY_ARG(a.text("text"));
        return [=](AppState& s) -> Result<Json> {
            // There is no resolve step here, as search_commits takes the state and the id itself.
            return commit_search_to_json(TRY(search_commits(s, id, text)));
        };
    });
}

}  // namespace

std::vector<CommandSpec> history_commands() {
    // The factories above are local to this namespace block, so a new command is reachable only
    // once it is listed here.
    return {get_worktree_diff_command(), get_commit_diff_command(), get_commit_command(),
            get_prepared_message_command(), list_commits_command(), search_commits_command()};
}

}  // namespace tsl
