/*
 * Joins the stored checkpoint rows with what git says about their refs at this moment, and deletes
 * single checkpoints. The rows come from the database through list_checkpoint_rows, and the live
 * facts are computed afresh for each call and not stored. Deleting holds the repository lock over
 * both the ref and the row; listing takes no repository lock.
 */
#include "operations/checkpoint_list.hpp"

#include "operations/runner.hpp"
#include "repository/registry.hpp"
#include "repository/state.hpp"
#include "repository/trust.hpp"

namespace tsl {

nlohmann::ordered_json checkpoint_to_json(const Checkpoint& checkpoint) {
    nlohmann::ordered_json out;
    out["id"] = checkpoint.row.id;
    out["repositoryId"] = checkpoint.row.repository_id;
    out["createdAt"] = checkpoint.row.created_at;
    out["reason"] = checkpoint.row.reason;
    out["refName"] = checkpoint.row.ref_name;
    out["target"] = checkpoint.row.target;
    out["available"] = checkpoint.available;
    // The key is present even when the protected ref no longer resolves, with null as its value.
    out["current"] = checkpoint.current ? nlohmann::ordered_json(*checkpoint.current) : nlohmann::ordered_json(nullptr);
    return out;
}

AppError checkpoint_missing_error() { return make_error(ErrorKind::InvalidInput, "That checkpoint no longer exists."); }

Result<std::optional<CheckpointRow>> find_checkpoint(Guarded<Database>& database, std::string_view repository_id,
                                                     std::string_view checkpoint_id) {
    auto rows = TRY(list_checkpoint_rows(database, repository_id));
    // Searches only the rows of the given repository, which is what keeps an id from another
    // repository from being found.
    for (auto& row : rows) {
        if (row.id == checkpoint_id) return std::optional<CheckpointRow>(std::move(row));
    }
    return std::optional<CheckpointRow>();
}

Result<Checkpoint> checkpoint_availability(const std::filesystem::path& folder, const CheckpointRow& row) {
    Checkpoint checkpoint{row, false, std::nullopt};
    checkpoint.available = TRY(checkpoint_ref_intact(folder, row));
    checkpoint.current = TRY(resolve_commit(folder, row.ref_name));
    return checkpoint;
}

Result<std::vector<Checkpoint>> list_checkpoints_body(AppState& state, std::string_view repository_id) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    const auto rows = TRY(list_checkpoint_rows(state.database, repository_id));
    std::vector<Checkpoint> out;
    out.reserve(rows.size());
    // A failed git run for one checkpoint ends the whole listing with that error; a missing ref is
    // no failure and only sets the two facts.
    for (const auto& row : rows) out.push_back(TRY(checkpoint_availability(repository.root, row)));
    return out;
}

Result<void> delete_checkpoint_body(AppState& state, std::string_view repository_id, std::string_view checkpoint_id) {
    const auto row = TRY(find_checkpoint(state.database, repository_id, checkpoint_id));
    if (!row) return fail(checkpoint_missing_error());
    const Repository repository = TRY(resolve_repository(state, repository_id));
    // Held until the function returns, so the ref and the row are removed under one hold.
    RepositoryLock lock = repository_lock(state, repository.common_dir);
    TRY(require_trust(repository));
    // The ref goes first. If that fails the row remains and the delete can be repeated, whereas
    // the other order could leave a ref that no row names.
    TRY(remove_checkpoint_ref(repository.root, *row));
    TRY(delete_checkpoint_row(state.database, row->id));
    return {};
}

}  // namespace tsl
