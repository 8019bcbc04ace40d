// The start-up sweep of stale preview sandboxes: folders named "tessellary-preview-*" in the
// temporary folder ($TMPDIR, else /tmp) that are at least an hour old. Only real directories owned
// by this user are removed; links are never followed, and removal works relative to open folder
// descriptors so that a folder swapped for a link mid-way cannot redirect it. Never fails.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>

namespace tsl {

inline constexpr char kPreviewSandboxPrefix[] = "tessellary-preview-";
inline constexpr std::time_t kStaleSandboxAge = 3600;  // seconds

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporary_folder();

// Removes one sandbox folder (an absolute path) with everything in it, the same careful way the
// sweep does; a link of that name is left alone. True when it is gone.
bool remove_sandbox_folder(const std::filesystem::path& folder);

// Sweeps temporary_folder(); returns how many sandboxes it removed.
std::size_t sweep_stale_preview_sandboxes();
// Sweeps `folder` as if the time were `now`.
std::size_t sweep_stale_preview_sandboxes_in(const std::filesystem::path& folder, std::time_t now);

}  // namespace tsl
