// GitHub sign-in by the device flow, the signed-in account, its organisations, sign-out and opening
// a GitHub page in the browser. The front end drives the device flow: github_start_sign_in once,
// then github_poll_sign_in with the device code at the interval it was given; the core keeps
// nothing between the calls. Each call makes at most two requests to GitHub.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "base/error.hpp"

namespace tsl {

struct SignInStart {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t interval = 5;
    std::uint64_t expires_in = 0;
};

struct SignInPoll {
    enum class Status : std::uint8_t { Pending, SlowDown, Complete, Expired, Denied };
    Status status = Status::Pending;
    std::uint64_t interval = 0;            // SlowDown
    std::optional<GitHubAccount> account;  // Complete
};

Result<SignInStart> github_start_sign_in(GitHubState& github);
Result<SignInPoll> github_poll_sign_in(GitHubState& github, std::string_view device_code);
// GET /user with the token.
Result<GitHubAccount> fetch_github_account(GitHubState& github, std::string_view token);
// The cached account, else GitHub's answer for the stored token; none when signed out or revoked.
Result<std::optional<GitHubAccount>> github_account(GitHubState& github);
// The logins of the first 100 organisations, in GitHub's order.
Result<std::vector<std::string>> github_organizations(GitHubState& github);
Result<void> github_sign_out(GitHubState& github);
// Opens a page under the web base in the browser (xdg-open, no shell, the URL as one argument) and
// waits for it: an xdg-open that ends with a failure status fails as one that cannot start.
Result<void> open_github_page(const GitHubState& github, std::string_view url);

nlohmann::ordered_json sign_in_start_to_json(const SignInStart& start);
nlohmann::ordered_json sign_in_poll_to_json(const SignInPoll& poll);

}  // namespace tsl
