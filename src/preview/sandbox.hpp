// The preview sandbox: a throw-away bare repository in the temporary folder that borrows every
// object of the real repository through its alternates file, so whatever git writes while
// simulating lands only in the sandbox. System and global configuration, attribute files, hooks
// and every transport are switched off; only seven merge and rename settings, and a shallow
// clone's list of grafted commits, are copied from the real repository. Create one with create_preview_sandbox, run each git command from
// sandbox_git_command (all of them share one 90-second budget); dropping it removes the folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "git/exec.hpp"
#include "core/repository.hpp"

namespace tsl {

inline constexpr std::chrono::seconds kSandboxBudget{90};

using SandboxSettings = std::vector<std::pair<std::string, std::string>>;

class PreviewSandbox {
public:
    PreviewSandbox(std::filesystem::path folder, SandboxSettings settings,
                   std::chrono::steady_clock::time_point deadline);
    PreviewSandbox(PreviewSandbox&& other) noexcept;
    PreviewSandbox& operator=(PreviewSandbox&&) = delete;
    PreviewSandbox(const PreviewSandbox&) = delete;
    PreviewSandbox& operator=(const PreviewSandbox&) = delete;
    ~PreviewSandbox();  // removes the folder with everything in it; failures are ignored

    const std::filesystem::path& folder() const { return folder_; }
    SandboxSettings settings;  // copied from the real repository: lower-case keys, unique
    // No sandbox command starts after this moment.
    std::chrono::steady_clock::time_point deadline;

private:
    std::filesystem::path folder_;  // empty once moved from
};

// Makes the sandbox for the repository (uses its common directory and object format).
Result<PreviewSandbox> create_preview_sandbox(const Repository& repository);

// A command for one git run in the sandbox, its time-out what is left of the budget; Timeout
// "The preview took too long and was stopped." once nothing is left.
Result<GitCommand> sandbox_git_command(const PreviewSandbox& sandbox);

// Adds the isolating environment and the two leading -c options (hooks and attribute files off).
void sandbox_environment(GitCommand& command);

// The `git config --null --get-regexp` pattern of the seven copied keys.
std::string sandbox_settings_pattern();

// The copied settings from that output: keys lower-cased, values of letters, digits and '-' only,
// the last occurrence of a key winning.
SandboxSettings parse_sandbox_settings(std::string_view bytes);

}  // namespace tsl
