// Start-up of the core: the data and log folders, the application database with its recovery,
// the startup notices and the setup hook. setup_app runs once, on the main thread, before any
// IPC call; it returns the state objects the dispatcher hands to commands. The platform layer
// passes in what only it can build (the system-keyring TokenStore).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/app_context.hpp"
#include "core/storage.hpp"
#include "core/token_store.hpp"

namespace tsl {

// The user's home folder: $HOME, else the account's entry; none when neither names one.
std::optional<std::filesystem::path> home_folder();
// ${XDG_DATA_HOME:-$HOME/.local/share}/dev.tessellary.app (an XDG_DATA_HOME that is not absolute
// is ignored, as the base-directory rules say).
Result<std::filesystem::path> application_data_folder();
// <data folder>/logs, or none when the data folder cannot be determined.
std::optional<std::filesystem::path> application_log_folder();

// Notice texts, word for word.
inline constexpr char kNewerDatabaseNotice[] =
    "This copy of Tessellary is older than the one that last saved its settings, so it leaves them "
    "untouched. Until you update again, this session starts with no recent repositories and "
    "remembers nothing after you quit.";
inline constexpr char kDamagedDatabaseNotice[] =
    "Tessellary could not read its saved settings, so it started again with an empty list of recent "
    "repositories. Your repositories are not affected: open them again, and earlier undo "
    "checkpoints are still in each repository.";
std::string unusable_database_notice(const AppError& first_failure);

struct OpenedAppDatabase {
    Database database;
    std::optional<std::string> notice;
};

// Opens the database file with recovery: a damaged file is moved aside with its -journal, -wal
// and -shm files (unchanged) and a fresh one created; a file of a newer version is left as it is
// and an in-memory database used. Fails only when not even an in-memory database opens.
Result<OpenedAppDatabase> open_app_database(const std::filesystem::path& file);

// The OAuth client id from the TESSELLARY_GITHUB_CLIENT_ID value (null when unset): the value
// unchanged when it holds more than white space, none when it holds only white space, and the
// built-in default when unset or not UTF-8 (an empty built-in default means none).
std::optional<std::string> github_client_id(const char* env_value, std::string_view builtin_default);

struct SetupOptions {
    // Builds the token store of this run (the platform's keyring store).
    std::function<std::unique_ptr<TokenStore>()> make_token_store;
};

// The setup hook: crash log, sandbox sweep thread, database, notices, GitHub configuration.
// Fails only when the data folder cannot be determined.
Result<AppContext> setup_app(const SetupOptions& options);

}  // namespace tsl
