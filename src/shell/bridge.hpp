// The page's bridge script (bridge.js) for each transport, ready to inject: the window's talks to
// the script-message handler "ipc" and hears events as "tessellary-event" DOM events; the HTTP
// one posts to /ipc/<name> with the per-process key and hears /events.
#pragma once

#include <string>
#include <string_view>

namespace tsl {

inline constexpr char kWindowEventName[] = "tessellary-event";

std::string window_bridge_script();
std::string http_bridge_script(std::string_view key);

}  // namespace tsl
