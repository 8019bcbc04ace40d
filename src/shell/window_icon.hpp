// The window icon: the program's logo, the page's own /favicon.svg from the embedded assets, drawn
// at the sizes desktops ask for (16 to 256 px) by GTK's image loader. install_window_icon makes it
// the icon of every window the program opens (the main window and the folder chooser).
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace tsl {

// The sizes of the icon's pictures, in pixels (square).
inline constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Sets the default icon of the program's windows and gives `main_window` every size of it; false
// when the logo could not be drawn. Call before the window is shown.
bool install_window_icon(GtkWindow* main_window);

}  // namespace tsl
