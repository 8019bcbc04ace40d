// GitInfo: the git program in use, as the version check (git/version.hpp) found it. AppState keeps
// the first successful answer for the whole process.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace tsl {

struct GitVersion {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const GitVersion&) const = default;
};

struct GitInfo {
    std::string version_text;  // what follows "git version ", trimmed
    GitVersion version;
    std::string executable;    // display form of the path in use; empty when none
    std::string minimum_version;
    bool operator==(const GitInfo&) const = default;
};

}  // namespace tsl
