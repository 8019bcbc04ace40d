#include "shell/window_icon.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/assets.hpp"

namespace tsl {
namespace {

// The logo drawn at size x size, or null when the SVG loader cannot draw it.
GdkPixbuf* draw_logo(const std::string& svg, int size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (!loader) return nullptr;
    gdk_pixbuf_loader_set_size(loader, size, size);
    GdkPixbuf* picture = nullptr;
    const auto* bytes = reinterpret_cast<const guchar*>(svg.data());
    if (gdk_pixbuf_loader_write(loader, bytes, svg.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
        if (picture) g_object_ref(picture);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return picture;
}

}  // namespace

bool install_window_icon() {
    const EmbeddedAsset* asset = find_asset("/favicon.svg");
    auto svg = asset ? decode_asset(*asset) : std::nullopt;
    if (!svg) return false;
    GList* pictures = nullptr;
    for (int size : kWindowIconSizes) {
        if (GdkPixbuf* picture = draw_logo(*svg, size)) pictures = g_list_append(pictures, picture);
    }
    if (!pictures) return false;
    gtk_window_set_default_icon_list(pictures);
    g_list_free_full(pictures, g_object_unref);
    return true;
}

}  // namespace tsl
