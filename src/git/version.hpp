// The git version check: git must be 2.31 or newer. ensure_git_version runs `git version` once
// successfully per process and caches the answer in AppState::git_info; failures are not cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/git_info.hpp"

namespace tsl {

struct AppState;

inline constexpr GitVersion kMinimumGitVersion{2, 31, 0};

// {"versionText", "version": {major, minor, patch}, "executable", "minimumVersion"}
nlohmann::ordered_json git_info_to_json(const GitInfo& info);

// The run of ASCII digits at the start of the text; none when absent or over 32 bits.
std::optional<std::uint32_t> leading_number(std::string_view text);

// Parses git's answer to `version` (already passed through output_text) and checks the minimum.
Result<GitInfo> parse_git_version(std::string_view answer, std::string_view executable);

// The cached GitInfo, or a fresh check that fills the cache on success. Blocks while git runs.
Result<GitInfo> ensure_git_version(AppState& state);

}  // namespace tsl
