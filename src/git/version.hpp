// The git version check: git must be 2.31 or newer. ensure_git_version runs `git version` once
// successfully per process and caches the answer in AppState::git_info; failures are not cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tsl {

struct AppState;

struct GitVersion {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const GitVersion&) const = default;
};

inline constexpr GitVersion kMinimumGitVersion{2, 31, 0};

struct GitInfo {
    std::string version_text;  // what follows "git version ", trimmed
    GitVersion version;
    std::string executable;    // display form of the path in use; empty when none
    std::string minimum_version;
    bool operator==(const GitInfo&) const = default;
};

// {"versionText", "version": {major, minor, patch}, "executable", "minimumVersion"}
nlohmann::ordered_json git_info_to_json(const GitInfo& info);

// The run of ASCII digits at the start of the text; none when absent or over 32 bits.
std::optional<std::uint32_t> leading_number(std::string_view text);

// Parses git's answer to `version` (already passed through output_text) and checks the minimum.
Result<GitInfo> parse_git_version(std::string_view answer, std::string_view executable);

// The cached GitInfo, or a fresh check that fills the cache on success. Blocks while git runs.
Result<GitInfo> ensure_git_version(AppState& state);

}  // namespace tsl
