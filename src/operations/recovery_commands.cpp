/*
 * Binds four command names to their operation bodies. In each builder the outer lambda decodes the
 * arguments and returns an inner lambda that does the work against AppState, so a bad argument
 * ends the call before a body exists. The inner lambdas hold copies of the decoded values, because
 * the argument object is only a reference parameter of the outer call. TRY passes a body's error
 * out unchanged, and a success is turned into JSON.
 */
#include "operations/recovery_commands.hpp"

#include "operations/conflict_markers.hpp"
#include "operations/published.hpp"
#include "operations/restore.hpp"

namespace tsl {

namespace {

using nlohmann::ordered_json;

CommandSpec get_restore_plan_command() {
    return pool_command("get_restore_plan", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto checkpoint_id = TRY_ARG(a.text("checkpointId"));
        return [id, checkpoint_id](AppState& state) -> Result<ordered_json> {
            return restore_plan_to_json(TRY(get_restore_plan_body(state, id, checkpoint_id)));
        };
    });
}

CommandSpec restore_checkpoint_command() {
    return pool_command("restore_checkpoint", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto checkpoint_id = TRY_ARG(a.text("checkpointId"));
        auto value = TRY_ARG(a.value("target"));
        auto target = restore_target_from_json(value);
        // A target of the wrong shape is reported as an invalid `target` argument with the
        // reader's own text, before the restore body can run.
        if (!target) return std::unexpected(a.invalid("target", target.error()));
        return [id, checkpoint_id, target = *target](AppState& state) -> Result<ordered_json> {
            TRY(restore_checkpoint_body(state, id, checkpoint_id, target));
            // A restore has no data to return, so success is JSON null.
            return nullptr;
        };
    });
}

CommandSpec get_commit_published_in_command() {
    return pool_command("get_commit_published_in", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto object_id = TRY_ARG(a.text("objectId"));
        return [id, object_id](AppState& state) -> Result<ordered_json> {
            return ordered_json(TRY(published_in_body(state, id, object_id)));
        };
    });
}

CommandSpec get_files_with_conflict_markers_command() {
    return pool_command("get_files_with_conflict_markers", [](const CommandArgs& a) -> ArgResult<PoolBody> {
        auto id = TRY_ARG(a.text("repositoryId"));
        auto paths = TRY_ARG(a.repo_paths("paths"));
        return [id, paths](AppState& state) -> Result<ordered_json> {
            // Starting from array() makes an empty result serialize as [] and not as null.
            ordered_json out = ordered_json::array();
            for (const auto& path : TRY(conflict_marker_files_body(state, id, paths))) out.push_back(repo_path_to_json(path));
            return out;
        };
    });
}

}  // namespace

std::vector<CommandSpec> recovery_commands() {
    std::vector<CommandSpec> commands;
    commands.push_back(get_restore_plan_command());
    commands.push_back(restore_checkpoint_command());
    commands.push_back(get_commit_published_in_command());
    commands.push_back(get_files_with_conflict_markers_command());
    return commands;
}

}  // namespace tsl
