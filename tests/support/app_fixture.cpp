/*
 * Builds an application state for tests, then changes or reads it directly through its database. A
 * test makes the state first, opens a folder in it, and passes the id it gets back to the trust
 * helper. Setup failures end in an exception, so a test does not carry on with half a setup.
 */
#include "support/app_fixture.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "repository/registry.hpp"
#include "core/storage.hpp"

namespace tsl::testing {

std::unique_ptr<AppState> memory_app_state() {
    auto db = open_memory_database();
    if (!db) throw std::runtime_error("no memory database");
    return std::make_unique<AppState>(std::move(*db));
}

std::string open_in_registry(AppState& state, const std::filesystem::path& folder) {
    auto entry = open_repository(state, folder.string());
    if (!entry) {
        ADD_FAILURE() << "cannot open " << folder << ": " << format_app_error(entry.error());
        throw std::runtime_error("open_repository failed");
    }
    return (*entry)["id"].get<std::string>();
}

// An unknown id changes zero rows and throws before the cached entry is touched. The inner block
// ends before the repositories lock is taken, so this function does not hold both locks at once.
void set_trusted(AppState& state, const std::string& repository_id, bool trusted) {
    {
        auto db = state.database.lock();
        auto changed = db->execute("UPDATE repositories SET trusted = ?1 WHERE id = ?2",
                                   {std::int64_t{trusted ? 1 : 0}, repository_id});
        if (!changed || *changed != 1) throw std::runtime_error("no repository row to trust");
    }
    state.repositories.lock()->erase(repository_id);
}

// Reads column 0 of row 0 as a 64-bit integer, so std::get throws if the query yields another type
// there.
std::int64_t count_rows(AppState& state, const std::string& sql, const std::vector<SqlValue>& params) {
    auto db = state.database.lock();
    auto rows = db->query(sql, params);
    if (!rows || rows->empty()) throw std::runtime_error("count query failed");
    return std::get<std::int64_t>(rows->at(0).at(0));
}

}  // namespace tsl::testing
