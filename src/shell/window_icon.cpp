#include "shell/window_icon.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

namespace tsl {
namespace {

// One picture read from its PNG bytes, or null.
GdkPixbuf* read_picture(const WindowIconPicture& picture) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, picture.png, picture.png_size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// The pictures as X11's _NET_WM_ICON holds them: per picture its width, its height and its pixels
// as ARGB, one `long` each (the client side of a 32-bit property).
std::vector<gulong> net_wm_icon(GList* pictures) {
    std::vector<gulong> data;
    for (GList* node = pictures; node; node = node->next) {
        auto* picture = GDK_PIXBUF(node->data);
        const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
        const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
        const guchar* pixels = gdk_pixbuf_read_pixels(picture);
        data.push_back(width);
        data.push_back(height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                const gulong alpha = channels == 4 ? p[3] : 0xff;
                data.push_back(alpha << 24 | gulong(p[0]) << 16 | gulong(p[1]) << 8 | p[2]);
            }
        }
    }
    return data;
}

// GTK 3 leaves out of _NET_WM_ICON every picture past 64 K values (so the 256 px one): once the
// window exists on an X11 display, the property is written again with all of them.
void on_realized(GtkWidget* widget, gpointer data) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!GDK_IS_X11_WINDOW(window)) return;
    const auto& values = *static_cast<std::vector<gulong>*>(data);
    gdk_property_change(window, gdk_atom_intern_static_string("_NET_WM_ICON"), gdk_atom_intern_static_string("CARDINAL"), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(values.data()), int(values.size()));
}

}  // namespace

bool install_window_icon(GtkWindow* main_window) {
    GList* pictures = nullptr;
    for (const auto& picture : kWindowIconPictures) {
        if (GdkPixbuf* pixbuf = read_picture(picture)) pictures = g_list_append(pictures, pixbuf);
    }
    if (!pictures) return false;
    gtk_window_set_default_icon_list(pictures);
    g_signal_connect_data(main_window, "realize", G_CALLBACK(on_realized), new std::vector<gulong>(net_wm_icon(pictures)),
                          [](gpointer data, GClosure*) { delete static_cast<std::vector<gulong>*>(data); }, G_CONNECT_AFTER);
    g_list_free_full(pictures, g_object_unref);
    return true;
}

}  // namespace tsl
