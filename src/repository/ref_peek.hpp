// A quick look at what a ref points to, read from the files of the git directory without starting
// git: the loose ref file, else its line in packed-refs (an annotated tag's peeled commit when
// recorded). It is a guess for starting work early; callers still ask git, whose answer decides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/repository.hpp"

namespace tsl {

// The object id `full_name` (refs/heads/..., refs/remotes/..., refs/tags/...) points to, lower
// case; nullopt when it cannot be told cheaply (symbolic refs, other ref storage, odd names).
std::optional<std::string> peek_ref(const Repository& repository, std::string_view full_name);

}  // namespace tsl
