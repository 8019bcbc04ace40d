// A cheap look at the repository's own configuration files (config in the common git directory,
// config.worktree in the git directory) without starting git, for skipping a query whose answer
// is known to be empty. When in doubt the answer is "may", so git is asked as before.
#pragma once

#include "core/repository.hpp"
#include "git/exec.hpp"

namespace tsl {

// Whether the repository's own configuration could define a filter driver: false only when both
// files are absent or hold neither "filter" nor "include" in any case (every filter key names its
// section, and an included file counts as the file that includes it).
bool own_config_may_define_filters(const Repository& repository);

// For a run in the repository: when the user has not trusted it, its own filter drivers are
// switched off, and git's query for them is skipped when the files show there are none.
void switch_off_untrusted_filters(GitCommand& command, const Repository& repository);

}  // namespace tsl
