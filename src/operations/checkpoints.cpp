/*
 * Makes, lists and removes recovery checkpoints, each a git ref that keeps a commit reachable plus
 * a database row that describes it. create_checkpoint picks the ref to protect, resolves it to a
 * commit, writes and reads back the checkpoint ref, and only then inserts the row. Removal goes in
 * the same direction, ref before row, so a failure in between leaves a row that can be found
 * again. The row's id links the two halves, since the ref name is derived from it.
 */
#include "operations/checkpoints.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/exec.hpp"
#include "base/ids.hpp"
#include "repository/object_id.hpp"
#include "repository/state.hpp"
#include "core/storage.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

constexpr std::string_view kCheckpointReflog = "tessellary: checkpoint";

constexpr std::string_view kInsertCheckpoint =
    "INSERT INTO checkpoints (id, repository_id, created_at, reason, ref_name, target)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Newest first, with rowid settling equal times by insertion order. prune_checkpoints relies on
// this order to decide which rows are the oldest.
constexpr std::string_view kSelectCheckpoints =
    "SELECT id, repository_id, created_at, reason, ref_name, target"
    " FROM checkpoints WHERE repository_id = ?1"
    " ORDER BY created_at DESC, rowid DESC";

GitCommand git_in(const std::filesystem::path& folder, std::initializer_list<std::string_view> args) {
    return GitCommand::in(folder).args_from(args);
}

// The ref a target protects, or none when there is nothing to protect.
Result<std::optional<std::string>> protected_ref(const std::filesystem::path& folder, const CheckpointTarget& target) {
    switch (target.kind) {
        case CheckpointTarget::Kind::CurrentHead: {
            // On a branch this prints its full ref, such as refs/heads/main, so the checkpoint
            // records the branch. Exit 1 means a detached HEAD, and then HEAD itself is protected.
            auto out = TRY(run_git_checked(git_in(folder, {"symbolic-ref", "--quiet", "HEAD"}).ok_codes({0, 1})));
            if (out.status == 0) return std::optional<std::string>(output_text(out.stdout_bytes));
            return std::optional<std::string>("HEAD");
        }
        case CheckpointTarget::Kind::Ref:
            return std::optional<std::string>(target.ref_name);
        case CheckpointTarget::Kind::UnreachableDetachedHead: {
            // On a branch the commits are held by that branch, so there is nothing to protect.
            if (TRY(head_is_branch(folder))) return std::optional<std::string>();
            // Asks for at most one commit that HEAD reaches and no branch, tag or remote branch
            // does. Empty output means that every commit is held elsewhere; one line is enough to
            // know that something would be lost. Exit 128, where git cannot walk from HEAD, also
            // counts as nothing to protect.
            auto out = TRY(run_git_checked(
                git_in(folder, {"rev-list", "-n1", "HEAD", "--not", "--branches", "--tags", "--remotes"})
                    .ok_codes({0, 128})));
            if (out.status != 0 || out.stdout_bytes.empty()) return std::optional<std::string>();
            return std::optional<std::string>("HEAD");
        }
    }
    return std::optional<std::string>();
}

// Used only in the error detail of a checkpoint ref that reads back wrongly, where a missing ref
// has to be told apart from a wrong value.
std::string read_back_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    return fmt::format("Some(\"{}\")", *value);
}

}  // namespace

std::string checkpoint_ref(std::string_view checkpoint_id) {
    return std::string(kCheckpointRefPrefix) + std::string(checkpoint_id);
}

AppError checkpoint_failed_error(std::string_view detail) {
    return with_detail(make_error(ErrorKind::OperationFailed,
                                  "A recovery checkpoint could not be created, so nothing was changed.",
                                  {"Check that the repository is writable and not locked by another Git process, "
                                   "then try again."}),
                       detail);
}

Result<bool> head_is_branch(const std::filesystem::path& folder) {
    auto out = TRY(run_git_checked(git_in(folder, {"symbolic-ref", "--quiet", "HEAD"}).ok_codes({0, 1})));
    return out.status == 0;
}

// Accepts HEAD and names below the two branch prefixes: refs/heads/main passes, while
// refs/tags/v1, a bare refs/heads/ and refs/heads/-x are refused. The size test must stay before
// the index, which would otherwise look past the last character.
Result<void> require_protectable_ref(std::string_view ref_name) {
    if (ref_name == "HEAD") return {};
    for (std::string_view prefix : {std::string_view("refs/heads/"), std::string_view("refs/remotes/")}) {
        if (ref_name.starts_with(prefix) && ref_name.size() > prefix.size() && ref_name[prefix.size()] != '-') {
            return {};
        }
    }
    return fail(ErrorKind::InvalidInput, "Checkpoints can only protect branches.");
}

// An empty result is a success that means there was nothing to protect; callers must not take it
// for a failure. An error means that no checkpoint can be relied on.
Result<std::optional<CheckpointRow>> create_checkpoint(AppState& state, const std::filesystem::path& folder,
                                                       std::string_view repository_id, const CheckpointTarget& target,
                                                       std::string_view reason) {
    auto ref_name = TRY(protected_ref(folder, target));
    if (!ref_name) return std::optional<CheckpointRow>();
    TRY(require_protectable_ref(*ref_name));
    auto commit = TRY(resolve_commit(folder, *ref_name));
    // A branch without commits yet resolves to nothing, and so has nothing to lose.
    if (!commit) return std::optional<CheckpointRow>();

    CheckpointRow row{new_uuid(), std::string(repository_id), unix_millis_now(), std::string(reason), *ref_name,
                      *commit};
    if (!is_full_object_id(row.target)) return fail(invalid_object_id());

    const std::string ref = checkpoint_ref(row.id);
    // Exits 1 and 128 are accepted so that git's refusal gets the checkpoint message, which tells
    // the user that nothing was changed.
    auto made = TRY(run_git_checked(GitCommand::in(folder)
                                        .args_from({"update-ref", "-m", kCheckpointReflog, ref, row.target, ""})
                                        .ok_codes({0, 1, 128})));
    if (made.status != 0) return fail(checkpoint_failed_error(output_text_trimmed(made.stderr_bytes)));
    // Confirms that the ref really holds the commit before anything depends on it. A ref that does
    // not resolve is an empty optional, which also compares unequal to the target.
    auto read_back = TRY(resolve_commit(folder, ref));
    if (read_back != row.target) {
        return fail(checkpoint_failed_error(fmt::format("The checkpoint ref reads back as {} instead of {}.",
                                                        read_back_text(read_back), row.target)));
    }

    Result<int> inserted = 0;
    {
        // The inner block releases the database before the cleanup below, which runs git and
        // should not keep other users of the database waiting.
        auto db = state.database.lock();
        inserted = db->execute(kInsertCheckpoint, {row.id, row.repository_id, row.created_at, row.reason,
                                                   row.ref_name, row.target});
    }
    // Without the row nobody could list or prune the ref, so it is taken away again. The insert
    // error is the one reported, whatever the cleanup gives.
    if (!inserted) {
        (void)remove_checkpoint_ref(folder, row);
        return fail(inserted.error());
    }
    return std::optional<CheckpointRow>(std::move(row));
}

// Best effort: if the rows cannot be read nothing is pruned, and a later call can do it. Ids in
// `keep` that match no row take up no place.
void prune_checkpoints(AppState& state, const std::filesystem::path& folder, std::string_view repository_id,
                       const std::vector<std::string>& keep) {
    auto rows = list_checkpoint_rows(state.database, repository_id);
    if (!rows) return;
    const auto needed = [&](const CheckpointRow& row) { return std::find(keep.begin(), keep.end(), row.id) != keep.end(); };
    // The checkpoints the caller needs take their places among the 50 first; the newest others
    // fill the rest.
    const auto needed_count = static_cast<std::size_t>(std::count_if(rows->begin(), rows->end(), needed));
    // The sizes are unsigned, so the comparison prevents a wrap when more rows are needed than the
    // limit. With 60 rows of which 2 are needed, room is 48: the newest 48 others stay and 10 are
    // discarded.
    std::size_t room = kCheckpointsKept > needed_count ? kCheckpointsKept - needed_count : 0;
    for (const auto& row : *rows) {
        // Needed rows are skipped before room is counted down, because their places were already
        // subtracted.
        if (needed(row)) continue;
        if (room > 0) {
            --room;
            continue;
        }
        discard_checkpoint(state, folder, row);
    }
}

void discard_checkpoint(AppState& state, const std::filesystem::path& folder, const CheckpointRow& checkpoint) {
    // When the ref cannot be removed the row is kept, so the next pruning finds this checkpoint
    // again. Neither failure reaches the caller.
    if (!remove_checkpoint_ref(folder, checkpoint)) return;
    (void)delete_checkpoint_row(state.database, checkpoint.id);
}

Result<void> remove_checkpoint_ref(const std::filesystem::path& folder, const CheckpointRow& checkpoint) {
    // Passing the target as the expected old value makes git delete the ref only while it still
    // points there, so a ref changed by someone else is left alone.
    auto out = TRY(run_git_checked(GitCommand::in(folder)
                                       .args_from({"update-ref", "-d", checkpoint_ref(checkpoint.id), checkpoint.target})
                                       .ok_codes({0, 1, 128})));
    if (out.status == 0) return {};
    // A refusal is an error only while the ref still pins the target. If it is gone or points
    // elsewhere, this checkpoint no longer exists in git and its row may be removed too.
    if (!TRY(checkpoint_ref_intact(folder, checkpoint))) return {};
    return fail(with_detail(make_error(ErrorKind::OperationFailed, "The checkpoint could not be deleted."),
                            lossy_utf8(out.stderr_bytes)));
}

// Deleting an id that has no row is also a success, since the statement then affects nothing.
Result<void> delete_checkpoint_row(Guarded<Database>& database, std::string_view checkpoint_id) {
    auto db = database.lock();
    TRY(db->execute("DELETE FROM checkpoints WHERE id = ?1", {std::string(checkpoint_id)}));
    return {};
}

Result<bool> checkpoint_ref_intact(const std::filesystem::path& folder, const CheckpointRow& checkpoint) {
    auto value = TRY(resolve_commit(folder, checkpoint_ref(checkpoint.id)));
    // False both for a missing ref and for one that names another commit; either way the
    // checkpoint cannot restore its target.
    return value && *value == checkpoint.target;
}

Result<CheckpointRow> checkpoint_from_row(const std::vector<SqlValue>& row) {
    CheckpointRow out;
    // The indexes follow the column order of kSelectCheckpoints, so the two must change together.
    out.id = TRY(column_text(row, 0));
    out.repository_id = TRY(column_text(row, 1));
    out.created_at = TRY(column_integer(row, 2));
    out.reason = TRY(column_text(row, 3));
    out.ref_name = TRY(column_text(row, 4));
    out.target = TRY(column_text(row, 5));
    return out;
}

Result<std::vector<CheckpointRow>> list_checkpoint_rows(Guarded<Database>& database, std::string_view repository_id) {
    std::vector<std::vector<SqlValue>> rows;
    {
        auto db = database.lock();
        // Only the query runs under the database mutex; the rows are copied out and converted
        // after it is released.
        rows = TRY(db->query(kSelectCheckpoints, {std::string(repository_id)}));
    }
    std::vector<CheckpointRow> out;
    out.reserve(rows.size());
    // One row that cannot be read fails the whole list, so callers never work with a silently
    // shortened one.
    for (const auto& row : rows) out.push_back(TRY(checkpoint_from_row(row)));
    return out;
}

}  // namespace tsl
