/*
 * Builds the page's bridge script by filling a transport object into the shared bridge source.
 * Both transports offer the same two functions, send for calls and subscribe for events, and
 * subscribe returns the function that ends the subscription.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include "shell/bridge_source.hpp"

namespace tsl {
namespace {

std::string with_transport(std::string_view transport) {
    std::string script(kBridgeSource);
    // Searching from the end replaces only the last occurrence; with none, the source is returned
    // unchanged.
    auto at = script.rfind("__TRANSPORT__");
    if (at != std::string::npos) script.replace(at, std::string_view("__TRANSPORT__").size(), transport);
    return script;
}

}  // namespace

std::string window_bridge_script() {
    return with_transport(R"JS({
  send: function (command, args) {
    return window.webkit.messageHandlers.ipc.postMessage({ command: command, args: JSON.stringify(args) });
  },
  subscribe: function (event, fn) {
    var h = function (e) { if (e.detail && e.detail.event === event) fn(e.detail.payload); };
    window.addEventListener('tessellary-event', h);
    return function () { window.removeEventListener('tessellary-event', h); };
  }
})JS");
}

// Status 200 becomes ok, 422 error and any other a refusal text, in step with PromiseResponder.
// The first subscribe opens the one EventSource that later ones share.
std::string http_bridge_script(std::string_view key) {
    // Doubled braces come out of fmt as single ones; the key lands inside a quoted JavaScript
    // string, so it must hold no quotes, as the hex from new_transport_key does.
    return with_transport(fmt::format(R"JS((function (key) {{
  var source = null;
  return {{
    send: function (command, args) {{
      return fetch('/ipc/' + encodeURIComponent(command), {{
        method: 'POST',
        headers: {{ 'Content-Type': 'application/json', 'X-Tessellary-Key': key }},
        body: JSON.stringify(args)
      }}).then(function (r) {{
        return r.text().then(function (text) {{
          if (r.status === 200) return {{ ok: JSON.parse(text) }};
          if (r.status === 422) return {{ error: JSON.parse(text) }};
          return {{ refusal: text }};
        }});
      }});
    }},
    subscribe: function (event, fn) {{
      if (!source) source = new EventSource('/events?key=' + key);
      var h = function (e) {{ fn(JSON.parse(e.data)); }};
      source.addEventListener(event, h);
      return function () {{ source.removeEventListener(event, h); }};
    }}
  }};
}})('{}'))JS",
                                      key));
}

}  // namespace tsl
