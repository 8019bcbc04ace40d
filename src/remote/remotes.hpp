// The remotes of a repository with their fetch URLs, credentials redacted. list_remotes_with_urls is
// the one source of remote names (the network runner, push, fetch and publishing ask it);
// list_remotes_body serves the list_remotes command. Reading only: no lock, no activity row.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "base/error.hpp"

namespace tsl {

struct RemoteEntry {
    std::string name;
    std::string url;  // redacted; empty when git reported none
    bool operator==(const RemoteEntry&) const = default;
};

// `git remote`, then one `git remote get-url -- <name>` per remote, in git's order.
Result<std::vector<RemoteEntry>> list_remotes_with_urls(const std::filesystem::path& root);

Result<std::vector<RemoteEntry>> list_remotes_body(AppState& state, std::string_view repository_id);

// {"name", "url"}
nlohmann::ordered_json remote_entry_to_json(const RemoteEntry& entry);

}  // namespace tsl
