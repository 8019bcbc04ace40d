#include "operations/published.hpp"

#include "git/exec.hpp"
#include "repository/object_id.hpp"
#include "repository/registry.hpp"
#include "text.hpp"

namespace tsl {

Result<std::vector<std::string>> published_in_body(AppState& state, std::string_view repository_id,
                                                   std::string_view object_id) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    if (!is_full_object_id(object_id)) return fail(invalid_object_id());
    const auto out = TRY(run_git_checked(GitCommand::in(repository.root)
                                             .args_from({"for-each-ref", "--format=%(refname:short)", "--contains"})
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
        if (line.empty() || (line.size() >= 5 && line.ends_with("/HEAD"))) continue;
        names.emplace_back(line);
    }
    return names;
}

}  // namespace tsl
