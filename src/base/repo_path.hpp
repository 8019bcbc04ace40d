// RepoPath: a path inside a repository as it crosses the IPC boundary. `display` is text to show;
// `raw_hex` carries the exact bytes only when they are not valid UTF-8. The page hands the record
// back unchanged and repo_path_bytes recovers the bytes, refusing anything that could leave the
// repository ("Invalid repository path.") before git runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tsl {

struct RepoPath {
    std::string display;
    std::optional<std::string> raw_hex;
    bool operator==(const RepoPath&) const = default;
};

// The record for the bytes git printed. Never fails.
RepoPath repo_path_from_bytes(std::string_view bytes);

// The exact bytes of a record from the page, or InvalidInput "Invalid repository path.".
Result<std::string> repo_path_bytes(const RepoPath& path);

// {"display", "rawHex"?}
nlohmann::ordered_json repo_path_to_json(const RepoPath& path);

// Reads an IPC argument: an object {display, rawHex?} or an array [display, rawHex?]. On a value
// of the wrong shape returns the JSON reader's description (the dispatcher's "invalid args" text).
std::expected<RepoPath, std::string> repo_path_from_json(const nlohmann::json& value);

}  // namespace tsl
