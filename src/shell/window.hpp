// The window transport: one GTK window holding a WebKit web view that shows the embedded page from
// the tessellary:// scheme (policy as a header), with the bridge injected at document start and
// calls arriving through the script-message handler "ipc" (answered with a reply). The setup hook
// runs after the window exists and before the page loads, so no call precedes it.
#pragma once

#include <functional>
#include <memory>

#include "error.hpp"
#include "shell/run_app.hpp"

namespace tsl {

class Dispatcher;

// Builds the dispatcher once the window exists (the setup hook); an error stops the start.
using WindowSetup = std::function<Result<Dispatcher*>()>;

// Runs the window until it is closed; returns the exit status.
int run_window(const ShellConfig& config, const WindowSetup& setup);

}  // namespace tsl
