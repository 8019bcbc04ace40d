#include "app/setup.hpp"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/crash_log.hpp"
#include "base/ids.hpp"
#include "preview/sandbox_sweep.hpp"
#include "base/text.hpp"

namespace tsl {
namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

namespace {

// What a look at the file that changes nothing found: whether it opened, its user_version, or
// SQLite's text for the failure.
struct Probe {
    std::optional<std::int64_t> user_version;
    std::string failure;
};

// Opens the file (never creating it) in exclusive locking mode, with no checkpoint on close and
// a persistent write-ahead log: SQLite then reads the -wal into private memory, never touches the
// -shm, and neither deletes nor rewrites a side file when the connection closes. Reads
// "PRAGMA user_version".
Probe probe_database(const fs::path& file) {
    Probe probe;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        probe.failure = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return probe;
    }
    int on = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &on);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        probe.user_version = sqlite3_column_int64(stmt, 0);
    } else {
        probe.failure = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return probe;
}

bool is_damage_text(std::string_view text) {
    return text.find("not a database") != std::string_view::npos || text.find("malformed") != std::string_view::npos;
}

Result<OpenedAppDatabase> in_memory(std::string notice) {
    auto db = TRY(open_memory_database());
    return OpenedAppDatabase{std::move(db), std::move(notice)};
}

// Renames the file and its side files to <file>.damaged-<ms><suffix>; false when a rename failed.
bool set_aside(const fs::path& file) {
    const std::string base = file.string();
    const std::string stamp = fmt::format("{}.damaged-{}", base, unix_millis_now());
    bool all_moved = true;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::string from = base + suffix;
        struct stat st {};
        if (stat(from.c_str(), &st) != 0) continue;
        if (std::rename(from.c_str(), (stamp + suffix).c_str()) != 0) all_moved = false;
    }
    return all_moved;
}

Result<OpenedAppDatabase> recover_damaged(const fs::path& file, const AppError& first_failure) {
    if (set_aside(file)) {
        if (auto fresh = open_database(file)) return OpenedAppDatabase{std::move(*fresh), kDamagedDatabaseNotice};
    }
    return in_memory(unusable_database_notice(first_failure));
}

}  // namespace

Result<fs::path> application_data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kAppIdentifier;
    if (auto home = home_folder()) return *home / ".local" / "share" / kAppIdentifier;
    return fail(ErrorKind::Io, "Could not find the app data folder.");
}

std::optional<fs::path> application_log_folder() {
    auto data = application_data_folder();
    if (!data) return std::nullopt;
    return *data / "logs";
}

std::string unusable_database_notice(const AppError& first_failure) {
    return fmt::format(
        "Tessellary cannot save its settings ({}). This session works, but nothing is remembered after you quit.",
        first_failure.detail.value_or(first_failure.message));
}

Result<OpenedAppDatabase> open_app_database(const fs::path& file) {
    // SQLite's ordinary connection may checkpoint, rewrite or delete the side files as it opens
    // and closes. So a file that is damaged or from a newer version is recognised first by a look
    // that changes nothing, and set aside (or left alone) before that connection ever sees it.
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        Probe early = probe_database(file);
        if (early.user_version && *early.user_version > kSchemaVersion) return in_memory(kNewerDatabaseNotice);
        if (!early.user_version && is_damage_text(early.failure))
            return recover_damaged(file, storage_error(early.failure));
    }

    auto opened = open_database(file);
    if (opened) return OpenedAppDatabase{std::move(*opened), std::nullopt};
    AppError first_failure = opened.error();

    Probe probe = probe_database(file);
    if (probe.user_version && *probe.user_version > kSchemaVersion) return in_memory(kNewerDatabaseNotice);
    if (is_damage_text(first_failure.detail.value_or(""))) return recover_damaged(file, first_failure);
    return in_memory(unusable_database_notice(first_failure));
}

std::optional<std::string> github_client_id(const char* env_value, std::string_view builtin_default) {
    if (!env_value || !is_valid_utf8(env_value)) {
        if (builtin_default.empty()) return std::nullopt;
        return std::string(builtin_default);
    }
    if (is_blank(env_value)) return std::nullopt;
    return std::string(env_value);
}

Result<AppContext> setup_app(const SetupOptions& options) {
    if (auto logs = application_log_folder()) install_crash_log_hook(*logs, kAppVersion);

    try {
        std::thread([] { sweep_stale_preview_sandboxes(); }).detach();
    } catch (const std::system_error& e) {
        fatal_stop(fmt::format("failed to spawn thread: {}", e.what()));
    }

    auto folder = TRY(application_data_folder());
    auto opened = open_app_database(folder / "app.sqlite3");
    if (!opened) fatal_stop(fmt::format("an in-memory database always opens: {}", debug_describe(opened.error())));

    auto notices = std::make_shared<StartupNotices>();
    if (opened->notice) notices->list.lock()->push_back(*opened->notice);

    auto state = std::make_shared<AppState>(std::move(opened->database));
    GitHubState& github = state->github;
    github.client_id = github_client_id(std::getenv("TESSELLARY_GITHUB_CLIENT_ID"), TESSELLARY_DEFAULT_GITHUB_CLIENT_ID);
    github.web_base = kGitHubWebBase;
    github.api_base = kGitHubApiBase;
    github.web_prefix = github.web_base + "/";
    github.token_store = options.make_token_store ? options.make_token_store() : std::make_unique<MemoryTokenStore>();
    return AppContext{std::move(state), std::move(notices)};
}

}  // namespace tsl
