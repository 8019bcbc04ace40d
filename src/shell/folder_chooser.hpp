// What the window's folder chooser starts in and what it answers, kept apart from GTK so that it
// can be checked without a display. The chooser opens in chooser_start_folder (in folder mode, so a
// typed path and Enter choose that folder) and hands the page chooser_answer of the chosen folder.
#pragma once

#include <filesystem>

namespace tsl {

struct AppState;

// The folder that holds the most recently opened repository, when it still exists; else the
// user's home folder; else the root folder. Reads the registry (takes the database mutex).
std::filesystem::path chooser_start_folder(AppState& state);

// The chosen folder, except that a repository's `.git` directory answers the working folder
// above it (choosing a deeper folder inside a Git directory is left for the registry to refuse).
std::filesystem::path chooser_answer(const std::filesystem::path& chosen);

}  // namespace tsl
