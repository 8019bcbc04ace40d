/*
 * Turns git's porcelain worktree listing into entries, and entries into JSON. list_worktrees
 * decides on the separator once, from the git version, and hands the same choice to the command
 * and to the parser, so the two agree. The parser goes line by line and holds one unfinished entry
 * until an empty line, a new worktree line or the end of the input closes it.
 */
#include "repository/worktrees.hpp"

#include "git/exec.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

// Equal as paths, component by component: "/a/b/" and "/a//b" both name "/a/b".
bool same_path_lexically(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto components = [](const std::filesystem::path& p) {
        std::vector<std::string> parts;
        for (const auto& c : p) {
            if (c.empty()) continue;  // the empty name a trailing separator leaves
            parts.push_back(c.string());
        }
        return parts;
    };
    return components(a) == components(b);
}

}  // namespace

bool worktree_list_takes_nul(std::uint32_t major, std::uint32_t minor) { return major > 2 || (major == 2 && minor >= 36); }

std::vector<WorktreeEntry> parse_worktree_list(std::string_view bytes, bool nul_separated,
                                               const std::filesystem::path& folder) {
    const char separator = nul_separated ? '\0' : '\n';
    std::vector<WorktreeEntry> result;
    std::optional<WorktreeEntry> current;
    auto finish = [&] {
        // Moving out of the optional leaves it engaged, so the reset is needed; without it the
        // next finish would store a second, emptied entry.
        if (current) result.push_back(std::move(*current));
        current.reset();
    };
    while (!bytes.empty()) {
        const auto end = bytes.find(separator);
        const std::string line = lossy_utf8(bytes.substr(0, end));
        // A last line without a separator clears the view and ends the loop; npos + 1 would wrap
        // to 0 and remove nothing.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);

        if (line.empty()) {
            finish();
            continue;
        }
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        // Only the first blank splits, so "worktree /a b" keeps the path "/a b"; a bare flag gets
        // an empty value.
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (key == "worktree") {
            finish();
            current = WorktreeEntry{};
            current->path = value;
            current->is_current = same_path_lexically(value, folder);
            continue;
        }
        // Attributes ahead of the first worktree line belong to no entry and are dropped.
        if (!current) continue;
        if (key == "HEAD") current->head = value;
        else if (key == "branch") current->branch = value;
        else if (key == "bare") current->is_bare = true;
        else if (key == "detached") current->is_detached = true;
        else if (key == "locked") current->is_locked = true;
        else if (key == "prunable") current->is_prunable = true;
    }
    finish();
    return result;
}

Result<std::vector<WorktreeEntry>> list_worktrees(const std::filesystem::path& folder, std::uint32_t major,
                                                  std::uint32_t minor) {
    const bool nul = worktree_list_takes_nul(major, minor);
    auto command = GitCommand::in(folder).args_from({"worktree", "list", "--porcelain"});
    if (nul) command.arg("-z");
    auto output = TRY(run_git_checked(std::move(command)));
    return parse_worktree_list(output.stdout_bytes, nul, folder);
}

nlohmann::ordered_json worktree_to_json(const WorktreeEntry& entry) {
    nlohmann::ordered_json json;
    json["path"] = entry.path;
    // An absent value is written as null, so the key is present either way.
    json["head"] = entry.head ? nlohmann::ordered_json(*entry.head) : nullptr;
    json["branch"] = entry.branch ? nlohmann::ordered_json(*entry.branch) : nullptr;
    json["isBare"] = entry.is_bare;
    json["isDetached"] = entry.is_detached;
    json["isLocked"] = entry.is_locked;
    json["isPrunable"] = entry.is_prunable;
    json["isCurrent"] = entry.is_current;
    return json;
}

}  // namespace tsl
