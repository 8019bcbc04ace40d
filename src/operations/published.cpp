#include "operations/published.hpp"

#include "git/exec.hpp"
#include "repository/object_id.hpp"
#include "repository/registry.hpp"
#include "base/text.hpp"

namespace tsl {

Result<std::vector<std::string>> published_in_body(AppState& state, std::string_view repository_id,
                                                   std::string_view object_id) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    if (!is_full_object_id(object_id)) return fail(invalid_object_id());
    // Each ref as its full name and its short name: newer git shortens the symbolic
    // refs/remotes/<remote>/HEAD to "<remote>" alone, so the remote HEAD entries are recognised
    // by their full name (and, as older git prints them, by a short name ending in "/HEAD").
    const auto out = TRY(run_git_checked(GitCommand::in(repository.root)
                                             .args_from({"for-each-ref", "--format=%(refname)%00%(refname:short)",
                                                         "--contains"})
                                             .arg(std::string(object_id))
                                             .arg("refs/remotes")));
    const std::string text = lossy_utf8(out.stdout_bytes);
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t newline = text.find('\n', pos);
        if (newline == std::string::npos) newline = text.size();
        std::string_view line = std::string_view(text).substr(pos, newline - pos);
        if (newline < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        pos = newline + 1;
        const std::size_t nul = line.find('\0');
        if (nul == std::string_view::npos) continue;
        const std::string_view full = line.substr(0, nul);
        const std::string_view short_name = line.substr(nul + 1);
        if (short_name.empty() || full.ends_with("/HEAD")) continue;
        if (short_name.size() >= 5 && short_name.ends_with("/HEAD")) continue;
        names.emplace_back(short_name);
    }
    return names;
}

}  // namespace tsl
