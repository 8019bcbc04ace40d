// The window transport: one GTK window holding a WebKit web view that shows the embedded page from
// the tessellary:// scheme (policy as a header), with the bridge injected at document start and
// calls arriving through the script-message handler "ipc" (answered with a reply). The setup hook
// runs after the window exists and before the page loads, so no call precedes it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <memory>

#include "base/error.hpp"
#include "base/events.hpp"
#include "shell/run_app.hpp"

namespace tsl {

class Dispatcher;

// Builds the dispatcher once the window exists (the setup hook); an error stops the start.
using WindowSetup = std::function<Result<Dispatcher*>()>;

// Runs the window until it is closed; returns the exit status.
int run_window(const ShellConfig& config, const WindowSetup& setup);

// The pieces of run_window, for tests that drive the window themselves (one window per process).
namespace window {
// Opens the display; false when there is none.
bool open_display();
// Creates the (hidden) window and its web view.
void create(const ShellConfig& config);
// Sets the dispatcher that answers the page's calls, shows the window and loads the page.
void show_and_load(Dispatcher* dispatcher);
// Runs the main loop until the page finished loading; false after the time-out.
bool wait_until_loaded(std::chrono::milliseconds timeout);
// Runs the body of an async JavaScript function in the page and waits (running the main loop)
// for its result as JSON text; an exception becomes {"thrown": <its value>}.
std::optional<std::string> run_in_page(const std::string& async_body, std::chrono::milliseconds timeout);
// Sends an event to the page's listeners (main thread).
void emit(std::string_view event, const std::string& payload_json);
// The window's EventSink for the core: emits from any thread by handing the event to the main loop.
std::shared_ptr<EventSink> event_sink();
}  // namespace window

}  // namespace tsl
