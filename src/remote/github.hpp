// The GitHub client core: one HTTP request per call on a fresh client (user agent
// "Tessellary/0.1.1", 30 s to connect, 20 s for the whole request, no redirects), the REST
// request builder, and the translation of every GitHub failure into an AppError. A 401 forgets
// the sign-in (stored token and cached account). Typical use:
//   auto token = TRY(require_github_token(*github.token_store));
//   auto sent = send_github_request(github_request(github, "GET", "/user", token));
//   if (!sent) return fail(check_github_response(github, sent.error()));
//   auto value = TRY(decode_github_json(sent->body));
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "core/token_store.hpp"

namespace tsl {

inline constexpr std::string_view kGitHubUserAgent = "Tessellary/0.1.1";

struct GitHubHttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sent as is; set its Content-Type header too
};

// An answer of the server, whatever its status.
struct GitHubAnswer {
    std::uint16_t status = 0;
    std::string body;
};

// A send that did not give a success answer: an error answer (status 400 or above), or no answer
// at all (`answer` absent, `transport` the HTTP client's description).
struct GitHubSendFailure {
    std::optional<GitHubAnswer> answer;
    std::string transport;
};

// A REST request to api_base + path with GitHub's Accept and API version headers and the token.
GitHubHttpRequest github_request(const GitHubState& github, std::string_view method, std::string_view path,
                                 std::string_view token);
// The request with a compact JSON body and its Content-Type.
GitHubHttpRequest with_json_body(GitHubHttpRequest request, const nlohmann::ordered_json& body);
// The request with an application/x-www-form-urlencoded body of the fields, in order.
GitHubHttpRequest with_form_body(GitHubHttpRequest request, const std::vector<std::pair<std::string, std::string>>& fields);

// Sends on a fresh client; a success answer has a status below 400.
std::expected<GitHubAnswer, GitHubSendFailure> send_github_request(const GitHubHttpRequest& request);

// The failed send as the command's error; a 401 first forgets the sign-in.
AppError check_github_response(GitHubState& github, const GitHubSendFailure& failure);
// The top-level string member `message` of a JSON object body, else empty.
std::string github_error_message(std::uint16_t status, std::string_view body);
AppError github_read_error(std::string_view description);
AppError github_unreachable_error(std::string_view description);
// The body as JSON; github_read_error ("Failed to read JSON: ...") when it is not.
Result<nlohmann::json> decode_github_json(std::string_view body);

// The stored token; SignInRequired "You are not signed in to GitHub." without one.
Result<std::string> require_github_token(TokenStore& store);
// The OAuth client id; Unsupported when this build has none.
Result<std::string> github_client_id(const GitHubState& github);
// Empties the account cache, then deletes the stored token (its result).
Result<void> forget_github_sign_in(GitHubState& github);

// {login (required string), name (string, or null/missing)} from GitHub's JSON.
Result<GitHubAccount> read_github_account(const nlohmann::json& value);
// {"login", "name"} with name null when absent.
nlohmann::ordered_json github_account_to_json(const GitHubAccount& account);

}  // namespace tsl
