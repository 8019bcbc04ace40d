/*
 * Builds, sends and interprets GitHub HTTP requests through libcurl. A request is a plain value:
 * github_request fills in the address and headers, the body helpers return it with a body added,
 * and send_github_request turns it into an answer or a failure. Callers pass a failure to
 * check_github_response, which also updates the stored sign-in, and a success body to
 * decode_github_json. Each send creates its own curl handle, so the state shared between calls is
 * the token store and account cache in GitHubState.
 */
#include "remote/github.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace tsl {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// Curl counts the connect phase in this total, so a connection that takes too long is ended by
// this limit first.
constexpr long kRequestDeadlineSeconds = 20;

// Called by with_form_body as well as by the send, since either may be the first to touch curl.
// The once_flag keeps concurrent first calls from initializing it twice.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Curl may call this several times for one answer, with data that is not null-terminated.
// Returning anything other than the number of bytes offered makes curl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string form_escape(CURL* curl, std::string_view text) {
    // Curl takes a length of 0 to mean "use strlen", so even an empty text must point at a
    // terminated string, as the std::string fields passed here do. The result belongs to curl and
    // has to go back through curl_free.
    char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    if (!escaped) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

}  // namespace

// The path is appended as is, so it brings its own leading slash and any query string, as in
// "/user/orgs?per_page=100".
GitHubHttpRequest github_request(const GitHubState& github, std::string_view method, std::string_view path,
                                 std::string_view token) {
    return GitHubHttpRequest{std::string(method),
                             github.api_base + std::string(path),
                             {{"Accept", "application/vnd.github+json"},
                              {"X-GitHub-Api-Version", "2022-11-28"},
                              {"Authorization", "Bearer " + std::string(token)}},
                             std::nullopt};
}

GitHubHttpRequest with_json_body(GitHubHttpRequest request, const nlohmann::ordered_json& body) {
    // Appended, not replaced: a request given two bodies would carry two Content-Type headers.
    request.headers.emplace_back("Content-Type", "application/json");
    // dump() throws on a string that is not valid UTF-8, so text from outside has to be converted
    // before it is put in the body.
    request.body = body.dump();
    return request;
}

GitHubHttpRequest with_form_body(GitHubHttpRequest request, const std::vector<std::pair<std::string, std::string>>& fields) {
    init_curl_once();
    // This handle is only for escaping and sends nothing. The fields client_id=abc and scope="repo
    // read:org" become client_id=abc&scope=repo%20read%3Aorg.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += form_escape(curl.get(), name) + "=" + form_escape(curl.get(), value);
    }
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);
    return request;
}

std::expected<GitHubAnswer, GitHubSendFailure> send_github_request(const GitHubHttpRequest& request) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(GitHubSendFailure{std::nullopt, "the HTTP client could not be created"});
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        // On failure curl_slist_append returns null and leaves the old list intact, so headers
        // still owns it and frees it on return.
        curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!grown) return std::unexpected(GitHubSendFailure{std::nullopt, "the request headers could not be built"});
        // The grown list contains the old nodes. Ownership is released before the reset because
        // reset alone would free nodes that are still in use.
        headers.release();
        headers.reset(grown);
    }
    std::string answer_body;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kGitHubUserAgent).c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestDeadlineSeconds);
    // A 3xx answer is returned to the caller as it stands, and the Authorization header is not
    // carried on to another address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which matters when requests run on pool
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    // Curl keeps this pointer without copying the list, so headers has to outlive
    // curl_easy_perform. The same holds for answer_body and error_text.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer_body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        const std::string& body = request.body ? *request.body : std::string();
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once. Set
        // later, curl would measure the body with strlen and stop at a zero byte. A POST without a
        // body sends length 0.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // error_text was zeroed, so an empty first character means curl wrote no details and the
        // generic text for the code is used.
        std::string description = error_text[0] ? error_text : curl_easy_strerror(code);
        return std::unexpected(GitHubSendFailure{std::nullopt, std::move(description)});
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    GitHubAnswer answer{static_cast<std::uint16_t>(status), std::move(answer_body)};
    // Curl does not treat HTTP error statuses as failures here, so the body of a 404 is still read
    // and can supply the message. 399 would count as success, 400 does not.
    if (status >= 400) return std::unexpected(GitHubSendFailure{std::move(answer), {}});
    return answer;
}

std::string github_error_message(std::uint16_t, std::string_view body) {
    // With exceptions turned off, a body that is not JSON, such as an HTML error page, gives a
    // discarded value that fails the object test, and the message is empty.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object()) return {};
    auto found = value.find("message");
    if (found == value.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

AppError github_read_error(std::string_view description) {
    return with_detail(make_error(ErrorKind::OperationFailed, "GitHub could not be reached.",
                                  {"Check your internet connection and try again."}),
                       description);
}

AppError github_unreachable_error(std::string_view description) { return github_read_error(description); }

Result<nlohmann::json> decode_github_json(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(github_read_error(fmt::format("Failed to read JSON: {}", e.what())));
    }
}

// Has a side effect, so call it once for each failed send that used the stored token. It may take
// the account cache lock through forget_github_sign_in, so do not hold that lock here.
AppError check_github_response(GitHubState& github, const GitHubSendFailure& failure) {
    if (!failure.answer) return github_unreachable_error(failure.transport);
    if (failure.answer->status == 401) {
        (void)forget_github_sign_in(github);
        return make_error(ErrorKind::SignInRequired, "GitHub no longer accepts the saved sign-in.", {"Sign in to GitHub again."});
    }
    const auto status = failure.answer->status;
    return with_detail(make_error(ErrorKind::OperationFailed, fmt::format("GitHub refused the request ({}).", status)),
                       github_error_message(status, failure.answer->body));
}

Result<std::string> require_github_token(TokenStore& store) {
    // A store that cannot be read returns its own error; only a readable store without a token
    // leads to SignInRequired.
    auto token = TRY(store.load());
    if (!token) {
        return fail(ErrorKind::SignInRequired, "You are not signed in to GitHub.", {"Sign in from the Publish dialog."});
    }
    return std::move(*token);
}

Result<std::string> github_client_id(const GitHubState& github) {
    if (github.client_id) return *github.client_id;
    return fail(ErrorKind::Unsupported, "GitHub sign-in is not set up in this build of Tessellary.",
                {"Register a GitHub OAuth app with device flow enabled, then set TESSELLARY_GITHUB_CLIENT_ID to its "
                 "client id (see the README)."});
}

Result<void> forget_github_sign_in(GitHubState& github) {
    // The cache goes first, so the account is no longer shown even if deleting the token fails.
    // The lock lasts for this statement only and is not held during the removal.
    github.account_cache.lock()->reset();
    if (!github.token_store) return {};
    return github.token_store->remove();
}

Result<GitHubAccount> read_github_account(const nlohmann::json& value) {
    if (!value.is_object()) return fail(github_read_error("Failed to read JSON: expected an object"));
    auto login = value.find("login");
    if (login == value.end() || !login->is_string()) {
        return fail(github_read_error("Failed to read JSON: missing or invalid field `login`"));
    }
    GitHubAccount account{login->get<std::string>(), std::nullopt};
    auto name = value.find("name");
    // A null or missing name is normal and leaves account.name empty, while a name of another
    // type, such as 42, fails the whole read.
    if (name != value.end() && !name->is_null()) {
        if (!name->is_string()) return fail(github_read_error("Failed to read JSON: invalid field `name`"));
        account.name = name->get<std::string>();
    }
    return account;
}

nlohmann::ordered_json github_account_to_json(const GitHubAccount& account) {
    return {{"login", account.login},
            {"name", account.name ? nlohmann::ordered_json(*account.name) : nlohmann::ordered_json(nullptr)}};
}

}  // namespace tsl
