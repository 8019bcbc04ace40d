#include "repository/own_config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "repository/git_files.hpp"

namespace tsl {
namespace {

// A config file is far smaller than this; a larger one is simply not looked into.
constexpr std::size_t kOwnConfigLimit = 4u * 1024 * 1024;

bool file_may_define_filters(const std::filesystem::path& folder, std::string_view name) {
    auto bytes = read_git_dir_file(folder, name, kOwnConfigLimit);
    if (!bytes) {
        // Absent says nothing; anything else that cannot be read (a link, a large file) may.
        struct stat st {};
        return ::lstat((folder / name).c_str(), &st) == 0 || errno != ENOENT;
    }
    const std::string lower = ascii_lower(*bytes);
    return lower.find("filter") != std::string::npos || lower.find("include") != std::string::npos;
}

}  // namespace

bool own_config_may_define_filters(const Repository& repository) {
    return file_may_define_filters(repository.common_dir, "config") ||
           file_may_define_filters(repository.git_dir, "config.worktree");
}

void switch_off_untrusted_filters(GitCommand& command, const Repository& repository) {
    command.neutralise_filters = !repository.trusted;
    command.own_filters_absent = command.neutralise_filters && !own_config_may_define_filters(repository);
}

}  // namespace tsl
