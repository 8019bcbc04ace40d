// Build step: draws the program's logo (an SVG file) as PNG pictures of the given sizes and writes
// them as a C++ source of kWindowIconPictures (see src/shell/window_icon.hpp).
// Usage: render-window-icon LOGO.svg OUT.cpp SIZE...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void stop(const std::string& what, GError* error) {
    std::fprintf(stderr, "render-window-icon: %s: %s\n", what.c_str(), error ? error->message : "failed");
    std::exit(1);
}

// The PNG bytes of the logo drawn at size x size.
std::string draw_png(const char* logo, int size) {
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_size(logo, size, size, &error);
    if (!picture) stop(std::string("cannot draw ") + logo + " (is librsvg2-common installed?)", error);
    gchar* png = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(picture, &png, &length, "png", &error, nullptr)) stop("cannot write a PNG", error);
    std::string bytes(png, length);
    g_free(png);
    g_object_unref(picture);
    return bytes;
}

std::string as_array(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) text += std::to_string(c) + ",";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: render-window-icon LOGO.svg OUT.cpp SIZE...\n");
        return 2;
    }
    std::string source = "// Generated from the logo by tools/render-window-icon.cpp. Do not edit.\n"
                         "#include \"shell/window_icon.hpp\"\nnamespace tsl {\nnamespace {\n";
    std::string table;
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const std::string png = draw_png(argv[1], size);
        source += "const unsigned char png" + std::to_string(size) + "[] = {" + as_array(png) + "};\n";
        table += "    {" + std::to_string(size) + ", png" + std::to_string(size) + ", sizeof png" + std::to_string(size) + "},\n";
    }
    source += "const WindowIconPicture pictures[] = {\n" + table + "};\n}  // namespace\n"
              "const std::span<const WindowIconPicture> kWindowIconPictures(pictures);\n}  // namespace tsl\n";
    std::ofstream(argv[2], std::ios::binary) << source;
    return 0;
}
