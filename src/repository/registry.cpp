/*
 * Keeps the table of known repositories: opening a folder asks git what it is, records its root in
 * the database and caches the result in AppState under the row's id. Later lookups by id go
 * through resolve_repository, which prefers the cache and falls back to the row plus a fresh
 * inspection. The database holds what must last (id, path, name, last open, trust), while the git
 * directories and object format are asked of git again whenever the cache cannot answer. The
 * database and the cache have separate locks, taken one after the other and not nested.
 */
#include "repository/registry.hpp"

#include <algorithm>
#include <system_error>

#include "core/app_state.hpp"
#include "git/exec.hpp"
#include "git/version.hpp"
#include "base/ids.hpp"
#include "repository/history.hpp"
#include "core/storage.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

namespace fs = std::filesystem;

// The error_code overload makes a failed lookup, such as a missing parent or denied access, count
// as "no folder" instead of throwing.
bool folder_exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// The lines of git's answer, each without a trailing carriage return.
std::vector<std::string_view> answer_lines(std::string_view text) {
    // The views point into `text`, so the caller must keep that string alive. A final line feed
    // adds no empty last line, but blank lines in between are kept: "true\n\nsha1\n" gives "true",
    // "" and "sha1".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The name shown for a root: its last component, or the whole text when it has no ordinary one.
std::string display_name(const fs::path& root) {
    // A root such as "/" has an empty filename, so its whole path is shown; "/home/u/repo" gives
    // "repo".
    const fs::path last = root.filename();
    if (last.empty() || last == "." || last == "..") return lossy_utf8(root.native());
    return lossy_utf8(last.native());
}

// Returns a copy, so the lock is not held while the caller works with it. An entry whose root
// folder has vanished counts as a miss but stays in the map; resolve_repository overwrites it if a
// new inspection succeeds.
std::optional<Repository> cached_repository(AppState& state, std::string_view repository_id) {
    auto cache = state.repositories.lock();
    const auto it = cache->find(std::string(repository_id));
    if (it == cache->end() || !folder_exists(it->second.root)) return std::nullopt;
    return it->second;
}

void cache_repository(AppState& state, const std::string& repository_id, const Repository& repository) {
    auto cache = state.repositories.lock();
    (*cache)[repository_id] = repository;
}

struct Registration {
    std::string id;
    std::int64_t last_opened_at = 0;
    bool trusted = false;
};

// Finds or creates the row of the root and stamps it with the time of this open, all under one
// hold of the database mutex so two opens of one new folder end with the same id.
Result<Registration> register_root(AppState& state, const std::string& root_text, const std::string& name) {
    auto db = state.database.lock();
    Registration out;
    auto existing = TRY(db->query("SELECT id FROM repositories WHERE path = ?1", {root_text}));
    // A known path keeps its id, so rows and cache entries that refer to it stay valid when the
    // folder is opened again.
    out.id = existing.empty() ? new_uuid() : TRY(column_text(existing.front(), 0));
    out.last_opened_at = unix_seconds_now();
    // For an existing id only the name and the time change. Trust is left out of both the insert
    // and the update, so opening a folder again cannot reset it; that is why it is read back
    // below.
    TRY(db->execute(
        "INSERT INTO repositories (id, path, name, last_opened_at) VALUES (?1, ?2, ?3, ?4)\n"
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, last_opened_at = excluded.last_opened_at",
        {out.id, root_text, name, out.last_opened_at}));
    auto trusted = TRY(db->query("SELECT trusted FROM repositories WHERE id = ?1", {out.id}));
    if (trusted.empty()) return fail(storage_error("the repository row was not found after it was written"));
    out.trusted = TRY(column_integer(trusted.front(), 0)) != 0;
    return out;
}

// The caller must hold the database lock throughout, since the transaction spans several
// statements.
Result<void> delete_repository_rows(Database& db, std::string_view repository_id) {
    const std::vector<SqlValue> id{std::string(repository_id)};
    TRY(db.execute_batch("BEGIN DEFERRED"));
    // TRY returns only from this lambda, so a failure in any delete or in the commit still reaches
    // the rollback below, and the first error is the one reported.
    auto deleted = [&]() -> Result<void> {
        TRY(db.execute("DELETE FROM activity WHERE repository_id = ?1", id));
        TRY(db.execute("DELETE FROM checkpoints WHERE repository_id = ?1", id));
        TRY(db.execute("DELETE FROM repositories WHERE id = ?1", id));
        return db.execute_batch("COMMIT");
    }();
    if (!deleted) (void)db.execute_batch("ROLLBACK");  // fails harmlessly when nothing is open
    return deleted;
}

nlohmann::ordered_json entry_json(const RepositoryRow& row, bool exists) {
    nlohmann::ordered_json entry;
    entry["id"] = row.id;
    entry["path"] = row.path;
    entry["name"] = row.name;
    entry["lastOpenedAt"] = row.last_opened_at;
    entry["exists"] = exists;
    entry["trusted"] = row.trusted;
    return entry;
}

}  // namespace

// Asks for a single path per run, so the whole output is that path and needs no splitting into
// lines.
Result<std::string> rev_parse_absolute(const fs::path& folder, std::string_view flag) {
    auto output = TRY(run_git_checked(GitCommand::in(folder).args_from({"rev-parse", "--path-format=absolute", flag})));
    // A lossy copy of such a path names no folder, so every later command would fail on it.
    if (!is_valid_utf8(output.stdout_bytes)) {
        return fail(ErrorKind::Unsupported, "This folder's path is not valid UTF-8, which Tessellary cannot open.");
    }
    return output_text(output.stdout_bytes);
}

Result<Repository> inspect_repository_folder(const fs::path& folder) {
    if (!folder_exists(folder)) {
        return fail(with_detail(make_error(ErrorKind::RepositoryNotFound, "The folder does not exist or is not a directory."),
                                lossy_utf8(folder.native())));
    }
    // Git answers in the order of the flags, one line each: "false\ntrue\nsha1" means a normal
    // working tree with SHA-1 ids. The indexes below depend on this order.
    auto output = TRY(run_git_checked(GitCommand::in(folder).args_from(
        {"rev-parse", "--is-bare-repository", "--is-inside-work-tree", "--show-object-format"})));
    const std::string answer = output_text(output.stdout_bytes);
    const auto lines = answer_lines(answer);

    Repository repository;
    repository.is_bare = !lines.empty() && lines[0] == "true";
    const bool inside_work_tree = lines.size() > 1 && lines[1] == "true";
    repository.object_format = lines.size() > 2 ? std::string(lines[2]) : std::string("sha1");
    repository.git_dir = TRY(rev_parse_absolute(folder, "--git-dir"));
    repository.common_dir = TRY(rev_parse_absolute(folder, "--git-common-dir"));
    // Bare is tested first because a bare repository has no working tree and --show-toplevel would
    // fail there. The last branch is reached from inside the .git folder of an ordinary
    // repository, where both answers are "false".
    if (repository.is_bare) {
        repository.root = repository.git_dir;
    } else if (inside_work_tree) {
        repository.root = TRY(rev_parse_absolute(folder, "--show-toplevel"));
    } else {
        return fail(ErrorKind::Unsupported, "This folder is inside a Git directory, not a working tree.",
                    {"Open the repository's working folder instead."});
    }
    return repository;
}

// A single row with an unreadable column fails the whole call, which also makes resolve_repository
// fail for other ids that are not cached.
Result<std::vector<RepositoryRow>> select_repositories(AppState& state) {
    auto db = state.database.lock();
    auto rows = TRY(db->query(
        "SELECT id, path, name, last_opened_at, trusted FROM repositories\n"
        "ORDER BY last_opened_at DESC, name ASC"));
    std::vector<RepositoryRow> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        out.push_back(RepositoryRow{
            .id = TRY(column_text(row, 0)),
            .path = TRY(column_text(row, 1)),
            .name = TRY(column_text(row, 2)),
            .last_opened_at = TRY(column_integer(row, 3)),
            .trusted = TRY(column_integer(row, 4)) != 0,
        });
    }
    return out;
}

// The database lock is released when select_repositories returns, so git does not run under it.
// Inspection knows nothing of trust, so the flag is copied from the row before the result is
// cached.
Result<Repository> resolve_repository(AppState& state, std::string_view repository_id) {
    if (auto cached = cached_repository(state, repository_id)) return *cached;

    const auto rows = TRY(select_repositories(state));
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const RepositoryRow& r) { return r.id == repository_id; });
    if (row == rows.end()) return fail(ErrorKind::RepositoryNotFound, "Unknown repository.");
    TRY(ensure_git_version(state));
    Repository repository = TRY(inspect_repository_folder(row->path));
    repository.trusted = row->trusted;
    cache_repository(state, row->id, repository);
    return repository;
}

Result<nlohmann::ordered_json> open_repository(AppState& state, const std::string& path) {
    TRY(ensure_git_version(state));
    Repository repository = TRY(inspect_repository_folder(path));
    // The row is keyed by the root git reports, not by the path passed in: opening /r/src of a
    // working tree at /r finds the row of /r.
    const std::string root_text = repository.root.string();
    const std::string name = display_name(repository.root);
    // A linked worktree has its own git directory, such as /r/.git/worktrees/w, while the common
    // one stays /r/.git; in the main working tree the two are equal.
    const bool linked_worktree = repository.git_dir != repository.common_dir;

    const Registration registration = TRY(register_root(state, root_text, name));
    repository.trusted = registration.trusted;
    cache_repository(state, registration.id, repository);

    nlohmann::ordered_json info;
    info["root"] = root_text;
    info["name"] = name;
    info["isBare"] = repository.is_bare;
    info["isLinkedWorktree"] = linked_worktree;
    info["objectFormat"] = repository.object_format;
    nlohmann::ordered_json entry = entry_json(
        RepositoryRow{registration.id, root_text, name, registration.last_opened_at, registration.trusted}, true);
    entry["info"] = std::move(info);
    return entry;
}

Result<nlohmann::ordered_json> list_repositories(AppState& state) {
    const auto rows = TRY(select_repositories(state));
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    // Existence is checked on disk at each call and not stored, so a repository whose folder is
    // gone is still listed, with "exists" false.
    for (const auto& row : rows) entries.push_back(entry_json(row, folder_exists(row.path)));
    return entries;
}

// The rows go first, because resolve_repository refills the cache from them; if deleting fails,
// the cache and the running listings stay as they were. The inner block ends the database lock
// before the other state is touched. An unknown id matches no rows and still succeeds.
Result<void> forget_repository(AppState& state, std::string_view repository_id) {
    {
        auto db = state.database.lock();
        TRY(delete_repository_rows(*db, repository_id));
    }
    state.repositories.lock()->erase(std::string(repository_id));
    drop_history_listings(state, repository_id);
    return {};
}

}  // namespace tsl
