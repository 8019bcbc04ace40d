/*
 * Answers the page's update commands: whether updates are available, what the latest check finds,
 * and the installation of that release. A check leaves its record in the shared PendingUpdate, and
 * an install receives only a version and looks the record up there, so a successful check has to
 * come first. The two task commands collect their objects from the context, rejecting the call if
 * one is missing, and return a body that does the blocking work.
 */
#include "updates/commands.hpp"

#include <memory>
#include <mutex>

#include "core/commands.hpp"
#include "base/events.hpp"
#include "base/text.hpp"

namespace tsl {
namespace {

constexpr char kUnsupported[] = "This build of Tessellary does not check for updates.";
constexpr char kSetupFailed[] = "Could not set up the update check.";
constexpr char kCheckFailed[] = "Could not check for updates.";
constexpr char kCheckHint[] = "Check your internet connection, then try again.";
constexpr char kBusy[] = "Tessellary is still running a Git operation.";
constexpr char kBusyHint[] = "Wait for it to finish, then restart to update.";
constexpr char kStale[] = "That update is no longer the latest. Check for updates again.";
constexpr char kInstallFailed[] = "The update could not be installed.";
constexpr char kInstallHint[] = "If Tessellary is running from a folder you cannot write to, move it to one you can first.";

// A missing facility becomes a Rejection that names the state and the command, not an AppError,
// since the command never started.
ArgResult<std::shared_ptr<Updater>> updater_of(const AppContext& context, std::string_view command) {
    if (!context.updater) return std::unexpected(Rejection{state_missing_text("updater", command)});
    return context.updater;
}

ArgResult<std::shared_ptr<PendingUpdate>> pending_of(const AppContext& context, std::string_view command) {
    if (!context.pending) return std::unexpected(Rejection{state_missing_text("pending", command)});
    return context.pending;
}

Result<nlohmann::ordered_json> check_for_update(const std::string& address, Updater& updater, PendingUpdate& pending) {
    // An address that is not an absolute URL means there is nothing to ask, so the updater is not
    // called at all.
    if (!is_absolute_url(address)) return fail(ErrorKind::Unsupported, kUnsupported);
    if (auto accepted = updater.accept_endpoint(address); !accepted) return fail(update_error(accepted.error(), kSetupFailed));
    auto found = updater.check(address);
    if (!found) {
        AppError error = update_error(found.error(), kCheckFailed);
        error.recovery.push_back(kCheckHint);
        return fail(std::move(error));
    }
    // Built before the next statement moves the record away. A check that finds nothing stores
    // none and so clears an older release, while a failed check has already returned and leaves
    // the earlier record in place.
    nlohmann::ordered_json answer = *found ? update_available_json(**found) : nlohmann::ordered_json(nullptr);
    *pending.record.lock() = std::move(*found);
    return answer;
}

Result<nlohmann::ordered_json> install_update(const std::string& version, AppState& state, PendingUpdate& pending,
                                              Updater& updater, EventSink* events) {
    if (operation_running(state)) return fail(ErrorKind::OperationFailed, kBusy, {kBusyHint});
    std::optional<UpdateRecord> update;
    {
        // The record is copied and the lock released at the end of this block, so a long download
        // does not hold up a new check.
        auto record = pending.record.lock();
        // The version must equal the stored text exactly. If the page asks for 1.2.0 after a later
        // check stored 1.3.0, the install is refused as stale.
        if (record->has_value() && (*record)->version == version) update = **record;
    }
    if (!update) return fail(ErrorKind::StalePreview, kStale);

    std::uint64_t downloaded = 0;
    // Chunk lengths are added up for the page: chunks of 1000 and 500 bytes report 1000, then
    // 1500. The total stays null when the response gave no length, and without an event sink the
    // download runs on silently.
    auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        if (!events) return;
        nlohmann::ordered_json payload{{"downloaded", downloaded}, {"total", nullptr}};
        if (total) payload["total"] = *total;
        try {
            events->emit("update-progress", payload);
        } catch (...) {
            // A failure to tell the page does not stop the download.
        }
    };
    if (auto installed = updater.download_and_install(*update, on_chunk); !installed) {
        AppError error = update_error(installed.error(), kInstallFailed);
        error.recovery.push_back(kInstallHint);
        return fail(std::move(error));
    }
    // Asked again because a Git operation may have started during the download. The new program
    // file is already in place, so the restart is left for later.
    if (operation_running(state)) return nlohmann::ordered_json("restartLater");
    // Returns only when the restart failed: the new version is in place for the next start.
    updater.restart();
    return nlohmann::ordered_json("restartLater");
}

}  // namespace

// The answer holds only for the moment of the call; an operation can start right after it. The
// caller must not hold any of these mutexes, as try_lock on a mutex the thread already owns is
// undefined.
bool operation_running(AppState& state) {
    std::vector<std::shared_ptr<std::mutex>> locks;
    {
        // Copies the shared pointers so that the map is unlocked before the mutexes are tried, and
        // each mutex stays alive even if its entry is removed meanwhile.
        auto map = state.repository_locks.lock();
        for (const auto& [path, lock] : *map) locks.push_back(lock);
    }
    for (const auto& lock : locks) {
        if (!lock->try_lock()) return true;
        lock->unlock();
    }
    if (!state.operation_lock.try_lock()) return true;
    state.operation_lock.unlock();
    return false;
}

AppError update_error(const UpdaterError& error, std::string message) {
    return with_detail(make_error(ErrorKind::OperationFailed, std::move(message)), error.text);
}

nlohmann::ordered_json update_available_json(const UpdateRecord& update) {
    nlohmann::ordered_json answer;
    answer["version"] = update.version;
    answer["currentVersion"] = update.current_version;
    // Missing and blank notes both become null, so the page has one case to handle.
    answer["notes"] = update.notes && !is_blank(*update.notes) ? nlohmann::ordered_json(*update.notes) : nullptr;
    // A date that cannot be formatted is answered as null, like a missing one.
    std::optional<std::string> date = update.date ? format_rfc3339(*update.date) : std::nullopt;
    answer["date"] = date ? nlohmann::ordered_json(*date) : nullptr;
    return answer;
}

std::vector<CommandSpec> update_commands(std::string manifest_address) {
    std::vector<CommandSpec> commands;
    commands.push_back(main_command("update_settings", [manifest_address](const CommandArgs&, const AppContext&)
                                                           -> ArgResult<nlohmann::ordered_json> {
        nlohmann::ordered_json answer;
        // The same test check_for_update makes first, so false here means that a check would be
        // refused as unsupported.
        answer["available"] = is_absolute_url(manifest_address);
        answer["currentVersion"] = kAppVersion;
        return answer;
    }));
    commands.push_back(task_command("check_for_update", [manifest_address](const CommandArgs& args, const AppContext& context)
                                                            -> ArgResult<TaskBody> {
        auto pending = TRY_ARG(pending_of(context, args.command()));
        auto updater = TRY_ARG(updater_of(context, args.command()));
        return [manifest_address, pending, updater]() { return check_for_update(manifest_address, *updater, *pending); };
    }));
    commands.push_back(task_command("install_update", [](const CommandArgs& args, const AppContext& context)
                                                          -> ArgResult<TaskBody> {
        auto version = TRY_ARG(args.text("version"));
        auto pending = TRY_ARG(pending_of(context, args.command()));
        if (!context.state) return std::unexpected(Rejection{state_missing_text("state", args.command())});
        auto updater = TRY_ARG(updater_of(context, args.command()));
        // The body runs after this function has returned, so it captures what it needs instead of
        // referring to args or context.
        return [version, pending, state = context.state, updater, events = context.events]() {
            return install_update(version, *state, *pending, *updater, events.get());
        };
    }));
    return commands;
}

}  // namespace tsl
