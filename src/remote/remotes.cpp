/*
 * Lists a repository's remotes by asking git for the names and then for the URL of each one. The
 * command body only resolves the repository id and passes its root on.
 */
#include "remote/remotes.hpp"

#include "git/exec.hpp"
#include "repository/registry.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

// Lines at "\n" (no extra piece after a final one); a "\r" just before "\n" goes with it.
std::vector<std::string> remote_names(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) names.emplace_back(line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return names;
}

}  // namespace

Result<std::vector<RemoteEntry>> list_remotes_with_urls(const std::filesystem::path& root) {
    auto listing = TRY(run_git_checked(GitCommand::in(root).arg("remote")));
    std::vector<RemoteEntry> remotes;
    // The names are copied out of the decoded text, which is a temporary and may be gone once the
    // loop runs.
    for (auto& name : remote_names(lossy_utf8(listing.stdout_bytes))) {
        // "--" keeps a name that starts with "-" from being read as an option. Accepting 2 and 128
        // means that one remote without a readable URL does not fail the whole list.
        auto url = TRY(run_git_checked(GitCommand::in(root).args_from({"remote", "get-url", "--", name}).ok_codes({0, 2, 128})));
        remotes.push_back({std::move(name), redact_credentials(output_text(url.stdout_bytes))});
    }
    return remotes;
}

Result<std::vector<RemoteEntry>> list_remotes_body(AppState& state, std::string_view repository_id) {
    auto repository = TRY(resolve_repository(state, repository_id));
    return list_remotes_with_urls(repository.root);
}

nlohmann::ordered_json remote_entry_to_json(const RemoteEntry& entry) {
    return {{"name", entry.name}, {"url", entry.url}};
}

}  // namespace tsl
