// Answers about git's configuration read from one `git config --list -z` run instead of one git
// run per key: each entry as git printed it (section and key lower-case), the last one winning,
// and booleans read by git's own rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tsl {

class GitConfigList {
public:
    GitConfigList() = default;
    // The output of `git config --list -z`: "key\nvalue" records, a key alone for a bare key.
    explicit GitConfigList(std::string_view bytes);

    // The last value of `key` (a canonical, lower-case key); a bare key has the value nullopt.
    std::optional<std::optional<std::string>> last(std::string_view key) const;
    // What `git config --type=bool --get key` answers: false when absent; a value git would refuse
    // fails as git does.
    Result<bool> flag(std::string_view key) const;
    const std::vector<std::pair<std::string, std::optional<std::string>>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
};

// git's reading of a boolean value: nullopt (a bare key) is true; true/yes/on and false/no/off in
// any case, the empty text, and integers (with an optional k, m or g) are understood; else nullopt.
std::optional<bool> parse_git_bool(const std::optional<std::string>& value);

}  // namespace tsl
