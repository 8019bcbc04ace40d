// The registry of opened repositories: rows of the `repositories` table plus a cache in AppState.
// open_repository registers a folder (its top-level working folder) under a stable id;
// resolve_repository turns a repositoryId argument back into a Repository; list and forget serve
// the welcome screen. All of these block while git or the database works.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/repository.hpp"

namespace tsl {

struct AppState;
class Database;

struct RepositoryRow {
    std::string id;
    std::string path;
    std::string name;
    std::int64_t last_opened_at = 0;
    bool trusted = false;
};

// git rev-parse --path-format=absolute <flag> in the folder, as text; Unsupported when the path git
// names is not valid UTF-8.
Result<std::string> rev_parse_absolute(const std::filesystem::path& folder, std::string_view flag);

// The Repository a folder belongs to (trusted false). At most four git runs.
Result<Repository> inspect_repository_folder(const std::filesystem::path& folder);

// Every row, most recently opened first, equal times by name. Takes the database mutex.
Result<std::vector<RepositoryRow>> select_repositories(AppState& state);

// The Repository registered under the id (cached when its folder still exists).
Result<Repository> resolve_repository(AppState& state, std::string_view repository_id);

// IPC bodies. Results are the JSON the page receives.
Result<nlohmann::ordered_json> open_repository(AppState& state, const std::string& path);
Result<nlohmann::ordered_json> list_repositories(AppState& state);
Result<void> forget_repository(AppState& state, std::string_view repository_id);

}  // namespace tsl
