#include "operations/ref_snapshot.hpp"

#include <algorithm>

namespace tsl {

namespace {

std::optional<std::string> value_of(const RefSnapshot& snapshot, const std::string& name) {
    auto found = snapshot.find(name);
    if (found == snapshot.end()) return std::nullopt;
    return found->second;
}

// One change per name whose value differs between the snapshots (absent against present differs).
std::vector<RefChange> collect_ref_changes(const std::vector<std::string>& names, const RefSnapshot& before,
                                           const RefSnapshot& after) {
    std::vector<RefChange> changes;
    for (const auto& name : names) {
        auto old_value = value_of(before, name);
        auto new_value = value_of(after, name);
        if (old_value != new_value) changes.push_back(RefChange{name, std::move(old_value), std::move(new_value)});
    }
    return changes;
}

}  // namespace

std::vector<RefChange> diff_ref_snapshots(const RefSnapshot& before, const RefSnapshot& after) {
    std::vector<std::string> names;
    names.reserve(before.size() + after.size());
    for (const auto& [name, value] : before) names.push_back(name);
    for (const auto& [name, value] : after) names.push_back(name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return collect_ref_changes(names, before, after);
}

}  // namespace tsl
