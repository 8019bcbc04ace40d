/*
 * Reads a folder's refs into a map of names to values and compares two such maps. ref_snapshot
 * parses the for-each-ref output and adds the entry from head_snapshot_value; diff_ref_snapshots
 * joins the names of both maps, and collect_ref_changes looks each one up on both sides. Nothing
 * is stored here, so the caller keeps the earlier map until it has the later one.
 */
#include "operations/ref_snapshot.hpp"

#include <algorithm>
#include <string_view>

#include "git/exec.hpp"
#include "repository/state.hpp"
#include "base/text.hpp"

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

Result<std::optional<std::string>> head_snapshot_value(const std::filesystem::path& folder) {
    // symbolic-ref --quiet exits with 1 on a detached HEAD, so 1 is accepted and leads to the
    // commit lookup instead of an error.
    auto out = TRY(run_git_checked(GitCommand::in(folder).args_from({"symbolic-ref", "--quiet", "HEAD"}).ok_codes({0, 1})));
    if (out.status == 0) return std::optional<std::string>(output_text(out.stdout_bytes));
    return resolve_commit(folder, "HEAD");
}

Result<RefSnapshot> ref_snapshot(const std::filesystem::path& folder) {
    auto out = TRY(run_git_checked(GitCommand::in(folder).args_from(
        {"for-each-ref", "--format=%(refname)%00%(objectname)", "refs/heads", "refs/tags", "refs/remotes"})));
    RefSnapshot snapshot;
    std::string_view rest = out.stdout_bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // On a last line without a newline `end` is npos: substr takes all that is left, and the
        // next statement empties `rest` to end the loop.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto nul = line.find('\0');
        if (line.empty() || nul == std::string_view::npos) continue;
        std::string_view value = line.substr(nul + 1);
        value = value.substr(0, value.find('\0'));
        snapshot.insert_or_assign(lossy_utf8(line.substr(0, nul)), lossy_utf8(value));
    }
    if (auto head = TRY(head_snapshot_value(folder))) snapshot.insert_or_assign("HEAD", std::move(*head));
    return snapshot;
}

std::vector<RefChange> diff_ref_snapshots(const RefSnapshot& before, const RefSnapshot& after) {
    std::vector<std::string> names;
    names.reserve(before.size() + after.size());
    for (const auto& [name, value] : before) names.push_back(name);
    for (const auto& [name, value] : after) names.push_back(name);
    std::sort(names.begin(), names.end());
    // unique drops only adjacent duplicates, so the sort must come first. Names A, B before and B,
    // C after become A, B, C.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return collect_ref_changes(names, before, after);
}

}  // namespace tsl
