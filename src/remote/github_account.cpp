/*
 * Signs a user in to GitHub by the device flow, reads the account and its organisations, and opens
 * GitHub pages through xdg-open. Starting yields a device code; the caller hands it back on each
 * poll until a token arrives, which is saved in the token store before the account is fetched and
 * cached. Later account lookups use that cache first, then the stored token. Replies pass through
 * strict member readers, so malformed JSON becomes an error and not a half-filled result.
 */
#include "remote/github_account.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <fmt/format.h>

#include "remote/github.hpp"
#include "base/text.hpp"

// POSIX leaves this declaration to the program. It is handed to the spawn call so that xdg-open
// inherits this process's environment, including its display and desktop settings.
extern char** environ;

namespace tsl {

namespace {

// The Accept header matters: without it GitHub answers these two endpoints form-encoded, and the
// JSON decoding in both callers would fail.
GitHubHttpRequest device_flow_request(const GitHubState& github, std::string_view path) {
    return GitHubHttpRequest{"POST", github.web_base + std::string(path), {{"Accept", "application/json"}}, std::nullopt};
}

// A member that must be a string.
Result<std::string> string_member(const nlohmann::json& object, std::string_view name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return fail(github_read_error(fmt::format("Failed to read JSON: missing or invalid field `{}`", name)));
    }
    return found->get<std::string>();
}

// A member that must be a non-negative integer; none when absent (or null, when allowed).
Result<std::optional<std::uint64_t>> count_member(const nlohmann::json& object, std::string_view name, bool required) {
    // A null counts as absent, so an optional member may be null while a required one then fails.
    // The parser marks only non-negative integers as unsigned: 5 passes, while -1, 5.5 and "5" are
    // refused even for an optional member.
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        if (!required) return std::optional<std::uint64_t>();
        return fail(github_read_error(fmt::format("Failed to read JSON: missing field `{}`", name)));
    }
    if (!found->is_number_unsigned()) {
        return fail(github_read_error(fmt::format("Failed to read JSON: invalid field `{}`", name)));
    }
    return std::optional<std::uint64_t>(found->get<std::uint64_t>());
}

// U+0009..U+000D, U+0020, U+0085, U+00A0 and the other White_Space characters, or a control.
bool refused_in_page_url(char32_t c) {
    return is_unicode_whitespace(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The scan covers the whole URL, one code point at a time, so a multi-byte space such as U+00A0 is
// caught as well as a plain blank or a line break.
bool is_openable_page(std::string_view url, std::string_view prefix) {
    if (!url.starts_with(prefix)) return false;
    for (std::size_t pos = 0; pos < url.size();) {
        std::size_t length = 1;
        auto c = decode_utf8_at(url, pos, length);
        if (c && refused_in_page_url(*c)) return false;
        pos += length;
    }
    return true;
}

// xdg-open says by its exit status that no browser took the page (no handler, or it did not start).
Result<void> opener_outcome(const std::string& program, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // waitpid is called without flags that report stopped children, so a status that is not an
    // exit is a death by signal and WTERMSIG is valid.
    const std::string how = WIFEXITED(status) ? fmt::format("{} exited with status {}", program, WEXITSTATUS(status))
                                              : fmt::format("{} was ended by signal {}", program, WTERMSIG(status));
    return fail(io_error_text("Could not open the browser.", how));
}

}  // namespace

Result<SignInStart> github_start_sign_in(GitHubState& github) {
    auto request = device_flow_request(github, "/login/device/code");
    auto client_id = TRY(github_client_id(github));
    auto sent = send_github_request(with_form_body(std::move(request), {{"client_id", client_id}, {"scope", "repo read:org"}}));
    if (!sent) {
        // Without an answer the request never got a reply, which is reported as GitHub being
        // unreachable. With one, GitHub itself refused, and its own message becomes the detail.
        if (!sent.error().answer) return fail(github_unreachable_error(sent.error().transport));
        const auto& answer = *sent.error().answer;
        return fail(with_detail(make_error(ErrorKind::OperationFailed, "GitHub refused to start signing in.",
                                           {"Check that the OAuth app has device flow enabled."}),
                                github_error_message(answer.status, answer.body)));
    }
    auto value = TRY(decode_github_json(sent->body));
    if (!value.is_object()) return fail(github_read_error("Failed to read JSON: expected an object"));
    SignInStart start;
    start.device_code = TRY(string_member(value, "device_code"));
    start.user_code = TRY(string_member(value, "user_code"));
    start.verification_uri = TRY(string_member(value, "verification_uri"));
    // The dereference cannot meet an empty value: with `required` true, count_member fails on an
    // absent or null member and TRY returns first.
    start.expires_in = *TRY(count_member(value, "expires_in", true));
    auto interval = TRY(count_member(value, "interval", false));
    // The address goes to the front end for the user to visit, so anything but https ends the
    // sign-in here.
    if (!start.verification_uri.starts_with("https://")) {
        return fail(ErrorKind::Internal, "GitHub returned an unexpected sign-in address.");
    }
    // A missing interval becomes 5 seconds, the device flow's default, and 0 is raised to 1 so the
    // front end never polls without a pause.
    start.interval = interval ? std::max<std::uint64_t>(*interval, 1) : 5;
    return start;
}

Result<SignInPoll> github_poll_sign_in(GitHubState& github, std::string_view device_code) {
    auto request = device_flow_request(github, "/login/oauth/access_token");
    auto client_id = TRY(github_client_id(github));
    auto sent = send_github_request(with_form_body(std::move(request), {{"client_id", client_id},
                                                                        {"device_code", std::string(device_code)},
                                                                        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
    if (!sent) {
        if (!sent.error().answer) return fail(github_unreachable_error(sent.error().transport));
        return fail(ErrorKind::OperationFailed, fmt::format("GitHub sign-in failed ({}).", sent.error().answer->status));
    }
    auto value = TRY(decode_github_json(sent->body));
    using Status = SignInPoll::Status;
    // GitHub reports a sign-in still waiting for the user as a normal reply with an `error`
    // member, so the outcome is read from the body and not from the HTTP status.
    if (value.is_object()) {
        if (auto token = value.find("access_token"); token != value.end() && token->is_string()) {
            const std::string text = token->get<std::string>();
            // Saving comes first: if the account request then fails, this poll fails but the token
            // stays stored, and github_account can fetch the account with it later.
            TRY(github.token_store->save(text));
            auto account = TRY(fetch_github_account(github, text));
            *github.account_cache.lock() = account;
            return SignInPoll{Status::Complete, 0, std::move(account)};
        }
        if (auto error = value.find("error"); error != value.end() && error->is_string()) {
            const std::string code = error->get<std::string>();
            if (code == "authorization_pending") return SignInPoll{Status::Pending, 0, std::nullopt};
            if (code == "slow_down") {
                // Used when GitHub asks for slower polling without giving a usable interval. The
                // caller has to apply the new interval, as nothing here remembers it.
                std::uint64_t interval = 10;
                if (auto given = value.find("interval"); given != value.end() && given->is_number_unsigned()) {
                    interval = given->get<std::uint64_t>();
                }
                return SignInPoll{Status::SlowDown, interval, std::nullopt};
            }
            if (code == "expired_token") return SignInPoll{Status::Expired, 0, std::nullopt};
            if (code == "access_denied") return SignInPoll{Status::Denied, 0, std::nullopt};
            return fail(with_detail(make_error(ErrorKind::OperationFailed, "GitHub sign-in failed."), code));
        }
    }
    // Reached when the reply is no object, or has neither a string `access_token` nor a string
    // `error`.
    return fail(ErrorKind::OperationFailed, "GitHub sign-in failed.");
}

Result<GitHubAccount> fetch_github_account(GitHubState& github, std::string_view token) {
    auto sent = send_github_request(github_request(github, "GET", "/user", token));
    if (!sent) return fail(check_github_response(github, sent.error()));
    return read_github_account(TRY(decode_github_json(sent->body)));
}

Result<std::optional<GitHubAccount>> github_account(GitHubState& github) {
    // Copies the cached account out, so the cache is not locked during the request below.
    if (auto cached = *github.account_cache.lock()) return cached;
    auto token = TRY(github.token_store->load());
    if (!token) return std::optional<GitHubAccount>();
    auto account = fetch_github_account(github, *token);
    if (!account) {
        // A token GitHub no longer accepts reads as signed out, not as a failure. Other errors,
        // such as a lost connection, are passed on, and neither case fills the cache.
        if (account.error().kind == ErrorKind::SignInRequired) return std::optional<GitHubAccount>();
        return fail(account.error());
    }
    *github.account_cache.lock() = *account;
    return std::optional<GitHubAccount>(std::move(*account));
}

Result<std::vector<std::string>> github_organizations(GitHubState& github) {
    auto token = TRY(require_github_token(*github.token_store));
    // 100 is GitHub's largest page size, and no further page is requested.
    auto sent = send_github_request(github_request(github, "GET", "/user/orgs?per_page=100", token));
    if (!sent) return fail(check_github_response(github, sent.error()));
    auto value = TRY(decode_github_json(sent->body));
    if (!value.is_array()) return fail(github_read_error("Failed to read JSON: expected a sequence"));
    std::vector<std::string> logins;
    for (const auto& org : value) {
        // One malformed entry fails the whole list, so callers never get a silently shortened one.
        if (!org.is_object()) return fail(github_read_error("Failed to read JSON: expected an object"));
        logins.push_back(TRY(string_member(org, "login")));
    }
    return logins;
}

Result<void> github_sign_out(GitHubState& github) { return forget_github_sign_in(github); }

Result<void> open_github_page(const GitHubState& github, std::string_view url) {
    // The slash ends the host name: a base ending in ".com" then does not match a URL that
    // continues with ".community".
    const std::string prefix = github.web_base + "/";
    if (!is_openable_page(url, prefix)) return fail(ErrorKind::InvalidInput, "Only GitHub pages can be opened.");
    std::string program = "xdg-open";
    // An own copy, because argv needs writable, null-terminated text and a string_view promises
    // neither. Both strings must outlive the spawn call.
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawnp returns its error number and need not set errno, unlike waitpid below.
    if (started != 0) return fail(io_error("Could not open the browser.", started));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal arriving during the wait is no failure, so the wait is repeated. Waiting to the
        // end also reaps the child, which would otherwise remain a zombie.
        if (errno != EINTR) return fail(io_error("Could not open the browser.", errno));
    }
    return opener_outcome(program, status);
}

nlohmann::ordered_json sign_in_start_to_json(const SignInStart& start) {
    return {{"deviceCode", start.device_code},
            {"userCode", start.user_code},
            {"verificationUri", start.verification_uri},
            {"interval", start.interval},
            {"expiresIn", start.expires_in}};
}

nlohmann::ordered_json sign_in_poll_to_json(const SignInPoll& poll) {
    using Status = SignInPoll::Status;
    switch (poll.status) {
        case Status::Pending: return {{"status", "pending"}};
        case Status::SlowDown: return {{"status", "slowDown"}, {"interval", poll.interval}};
        // A Complete poll must carry an account, since it is dereferenced unchecked;
        // github_poll_sign_in sets both together.
        case Status::Complete: return {{"status", "complete"}, {"account", github_account_to_json(*poll.account)}};
        case Status::Expired: return {{"status", "expired"}};
        case Status::Denied: return {{"status", "denied"}};
    }
    // Only a status outside the enumeration gets here, and it becomes JSON null.
    return nullptr;
}

}  // namespace tsl
