// An AppState on an in-memory database with real repositories opened in its registry, for tests
// that call commands the way the page does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_state.hpp"

namespace tsl::testing {

// A fresh state whose database is in memory.
std::unique_ptr<AppState> memory_app_state();

// Opens the folder in the state's registry and returns the repository id (fails the test and
// throws when it cannot be opened).
std::string open_in_registry(AppState& state, const std::filesystem::path& folder);

// Marks the repository trusted (or not) in its row and drops the cached entry, so the next
// resolve_repository reads the decision.
void set_trusted(AppState& state, const std::string& repository_id, bool trusted);

// Number of rows a counting query returns (SELECT COUNT(*) ...).
std::int64_t count_rows(AppState& state, const std::string& sql, const std::vector<SqlValue>& params = {});

}  // namespace tsl::testing
