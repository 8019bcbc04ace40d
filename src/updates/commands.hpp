// Updates: the pending update found by the last check, the updater facility the platform layer
// provides (check a manifest, download + verify + install a release, restart), the busy check
// that keeps the program from replacing itself during a Git operation or a preview, and the
// three commands update_settings (main), check_for_update and install_update (task commands).
// update_commands() takes the manifest address; command_table() passes the build setting
// TESSELLARY_UPDATE_MANIFEST_URL, tests pass their own service's address.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "updates/manifest.hpp"

namespace tsl {

struct CommandSpec;

// One available release as a check found it.
struct UpdateRecord {
    std::string version;          // as the manifest writes it
    std::string current_version;  // the version running when the check was made
    std::optional<std::string> notes;
    std::optional<ReleaseDate> date;
    std::string url;              // the package
    std::string signature;        // its minisign signature text
};

// The state object `pending`: the release of the last successful check, or none.
struct PendingUpdate {
    Guarded<std::optional<UpdateRecord>> record;
};

// A failure of the updater: its display text (redacted before it is shown).
struct UpdaterError {
    std::string text;
};
template <class T>
using UpdaterResult = std::expected<T, UpdaterError>;

// Called for every received chunk of a package: the chunk's length and the response's
// Content-Length (none when absent or not a plain decimal number).
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> content_length)>;

// The platform's updater facility (src/shell/updater.hpp). Thread-safe; every call blocks.
class Updater {
public:
    virtual ~Updater() = default;
    // Refuses an endpoint it will not check (for instance not https) or a build it cannot serve
    // (no key to verify packages with).
    virtual UpdaterResult<void> accept_endpoint(std::string_view endpoint) = 0;
    // Reads the manifest: the release when it is newer than the running version, else none.
    virtual UpdaterResult<std::optional<UpdateRecord>> check(std::string_view endpoint) = 0;
    // Downloads the package, verifies its signature and puts it in place of the program file;
    // fails as a whole (the program file unchanged) or succeeds as a whole.
    virtual UpdaterResult<void> download_and_install(const UpdateRecord& update, const ChunkCallback& on_chunk) = 0;
    // Starts the installed program in place of this one; returns only when that failed.
    virtual UpdaterError restart() = 0;
};

// True when any repository's operation lock or the global operation lock is held right now.
// Never waits for an operation: only try-locks, each released at once.
bool operation_running(AppState& state);

// Kind OperationFailed with the message and, as detail, the updater's text redacted (left out
// when blank); no recovery.
AppError update_error(const UpdaterError& error, std::string message);

// The UpdateAvailable answer of check_for_update.
nlohmann::ordered_json update_available_json(const UpdateRecord& update);

// update_settings, check_for_update and install_update for this manifest address.
std::vector<CommandSpec> update_commands(std::string manifest_address);

}  // namespace tsl
