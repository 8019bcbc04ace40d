// The web view's own context menu, cut down to what a desktop program offers: in a text field the
// editing items (cut, copy, paste, delete, select all), over selected text Copy, and elsewhere
// nothing (no Back, Reload or Inspect: a reload would throw the page's state away). The page's own
// menus are unaffected, as the page prevents the system menu for them.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace tsl {

// Connects the filter to the view's "context-menu" signal.
void limit_context_menu(WebKitWebView* view);

}  // namespace tsl
