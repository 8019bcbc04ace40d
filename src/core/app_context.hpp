// AppContext: what the dispatcher hands a command besides its arguments — the state objects a
// command can read (the shared AppState, the startup notices, the pending update) and the platform
// facilities it uses (the updater, the page's event listeners) — and the product's own names.
// setup_app (app/setup.hpp) builds it once; the platform layer adds what only it has.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"

namespace tsl {

inline constexpr char kProductName[] = "Tessellary";
inline constexpr char kAppIdentifier[] = "dev.tessellary.app";
inline constexpr char kPackageName[] = "tessellary";  // the program file's and the process's name
inline constexpr char kAppVersion[] = TESSELLARY_VERSION;
inline constexpr char kGitHubWebBase[] = "https://github.com";
inline constexpr char kGitHubApiBase[] = "https://api.github.com";

// The notices of this start, taken once by take_startup_notices.
struct StartupNotices {
    Guarded<std::vector<std::string>> list;
};

class EventSink;
class Updater;
struct PendingUpdate;

// The state objects a command can read (state and notices registered by the setup hook, pending
// by the program's start) and the platform facilities the commands use.
struct AppContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<StartupNotices> notices;
    std::shared_ptr<PendingUpdate> pending;
    std::shared_ptr<Updater> updater;   // the updater facility; none: updates cannot be checked
    std::shared_ptr<EventSink> events;  // the page's event listeners; none: events are dropped
};

}  // namespace tsl
