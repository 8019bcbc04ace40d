/*
 * Both functions answer with a plain path and report no error: a failed registry read or disk
 * check just moves on to the next fallback.
 */
#include "shell/folder_chooser.hpp"

#include <system_error>

#include "app/setup.hpp"
#include "repository/registry.hpp"

namespace tsl {
namespace fs = std::filesystem;

namespace {

// A directory named `.git` that holds what git's own discovery looks for: HEAD and objects/.
bool is_git_directory(const fs::path& folder) {
    std::error_code ec;
    return folder.filename() == ".git" && fs::is_directory(folder, ec) && fs::is_regular_file(folder / "HEAD", ec) &&
           fs::is_directory(folder / "objects", ec);
}

}  // namespace

fs::path chooser_start_folder(AppState& state) {
    std::error_code ec;
    auto rows = select_repositories(state);
    if (rows && !rows->empty()) {
        // Rows come most recently opened first, so a front row of "/home/u/repo" gives "/home/u".
        fs::path holder = fs::path(rows->front().path).parent_path();
        if (!holder.empty() && fs::is_directory(holder, ec)) return holder;
    }
    if (auto home = home_folder(); home && fs::is_directory(*home, ec)) return *home;
    return "/";
}

fs::path chooser_answer(const fs::path& chosen) {
    // A trailing slash leaves filename() empty: "/r/.git/" becomes "/r/.git" here, so the name
    // test matches and "/r" is answered.
    fs::path folder = chosen.filename().empty() ? chosen.parent_path() : chosen;
    if (is_git_directory(folder)) return folder.parent_path();
    return chosen;
}

}  // namespace tsl
