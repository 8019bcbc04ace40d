// The process entry: run_app reads the command line, builds the shell configuration on its own
// thread (8 MiB stack), runs the setup hook and then either the window's event loop or, with
// `--serve [--port N] [--dialog-folder DIR]...`, the loopback HTTP transport. Returns the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace tsl {

// The shell's configuration record: identity, window and embedded assets.
struct ShellConfig {
    std::string product_name;  // window title and messages
    std::string version;
    std::string identifier;    // names the data and log folders
    std::string window_label;
    int width = 0, height = 0, min_width = 0, min_height = 0;
    std::span<const EmbeddedAsset> assets;
};

ShellConfig build_generated_context();

int run_app(int argc, char** argv);

}  // namespace tsl
