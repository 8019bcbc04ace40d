// The preview sandbox: a throw-away bare repository in the temporary folder that borrows every
// object of the real repository through its alternates file, so whatever git writes while
// simulating lands only in the sandbox. System and global configuration, attribute files, hooks
// and every transport are switched off; only seven merge and rename settings, and a shallow
// clone's list of grafted commits, are copied from the real repository. Create one with
// create_preview_sandbox (or take_preview_sandbox, which hands out one made ahead while the
// previous preview ran), run each git command from sandbox_git_command (all of them share one
// 90-second budget); dropping it removes the folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "git/exec.hpp"
#include "core/repository.hpp"
#include "repository/config_list.hpp"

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

// Makes the sandbox for the repository (uses its common directory and object format) with the
// settings read from its configuration now.
Result<PreviewSandbox> create_preview_sandbox(const Repository& repository);

// A sandbox for the repository with the given settings: a spare made ahead when there is a young
// one, else a new one; the shallow file is copied as it is now and the budget starts now.
Result<PreviewSandbox> take_preview_sandbox(const Repository& repository, SandboxSettings settings);
// Makes a spare for the next take_preview_sandbox of this repository, replacing an older one, and
// keeps the settings it was made for; a failure only means the next preview makes its own.
void prepare_spare_sandbox(const Repository& repository, SandboxSettings settings);
// The same on the sandbox thread, so nobody waits for it; and a used sandbox removed there.
void prepare_spare_sandbox_later(const Repository& repository, SandboxSettings settings);
void discard_sandbox_later(PreviewSandbox sandbox);
// Removes every spare now, and any made later; for a program that ends without destructors.
void discard_spare_sandboxes();
// The settings the repository's spare was made for, when it has a young one: the likely settings
// of the next preview, known before the configuration is read again.
std::optional<SandboxSettings> spare_settings(const Repository& repository);

// The copied settings from the configuration list `git config --list -z` printed (as
// parse_sandbox_settings).
SandboxSettings sandbox_settings_from_list(const GitConfigList& config);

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
