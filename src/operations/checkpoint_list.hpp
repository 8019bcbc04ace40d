// Checkpoints as the page sees them: list_checkpoints_body serves every stored checkpoint of a
// repository with two live facts (`available`: its own ref still pins its target; `current`: what
// the protected ref names now), and delete_checkpoint_body removes one, ref first, then row.
// find_checkpoint is the lookup by id that the restore commands share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "operations/checkpoints.hpp"

namespace tsl {

struct Checkpoint {
    CheckpointRow row;
    bool available = false;
    std::optional<std::string> current;  // the commit row.ref_name resolves to now
    bool operator==(const Checkpoint&) const = default;
};

// {"id", "repositoryId", "createdAt", "reason", "refName", "target", "available", "current"}
nlohmann::ordered_json checkpoint_to_json(const Checkpoint& checkpoint);

// The repository's row with exactly this id, or none (also for another repository's checkpoint).
Result<std::optional<CheckpointRow>> find_checkpoint(Guarded<Database>& database, std::string_view repository_id,
                                                     std::string_view checkpoint_id);

// The row with `available` and `current` computed now (two git runs in the folder).
Result<Checkpoint> checkpoint_availability(const std::filesystem::path& folder, const CheckpointRow& row);

// InvalidInput "That checkpoint no longer exists."
AppError checkpoint_missing_error();

// The IPC bodies.
Result<std::vector<Checkpoint>> list_checkpoints_body(AppState& state, std::string_view repository_id);
Result<void> delete_checkpoint_body(AppState& state, std::string_view repository_id, std::string_view checkpoint_id);

}  // namespace tsl
