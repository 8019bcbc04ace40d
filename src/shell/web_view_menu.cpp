#include "shell/web_view_menu.hpp"

#include <webkit2/webkit2.h>

#include <vector>

namespace tsl {
namespace {

bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
        default: return false;
    }
}

// Whether the item stays in a menu opened over a text field (`editable`) or over a selection.
bool keeps(WebKitContextMenuItem* item, bool editable) {
    const auto action = webkit_context_menu_item_get_stock_action(item);
    return editable ? is_editing_action(action) : action == WEBKIT_CONTEXT_MENU_ACTION_COPY;
}

// Keeps the items `keeps` allows, with one separator between groups that had one between them.
// Every item in `kept` holds one reference of ours (menu items start floating).
void filter_items(WebKitContextMenu* menu, bool editable) {
    std::vector<WebKitContextMenuItem*> kept;
    bool separated = false;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item)) {
            separated = !kept.empty();
            continue;
        }
        if (!keeps(item, editable)) continue;
        if (separated) kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(webkit_context_menu_item_new_separator())));
        separated = false;
        kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    }
    webkit_context_menu_remove_all(menu);
    for (auto* item : kept) {
        webkit_context_menu_append(menu, item);
        g_object_unref(item);
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    if (!editable && !webkit_hit_test_result_context_is_selection(hit)) return TRUE;
    filter_items(menu, editable);
    return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace tsl
