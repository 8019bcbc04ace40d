// The GitHub client against a loopback server that plays GitHub's device flow and REST API (the
// web and API bases point at it): sign-in, account, organisations, 401 handling, sign-out,
// opening pages, and publishing a real repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "app/command_table.hpp"
#include "core/commands.hpp"
#include "operations/activity.hpp"
#include "remote/network.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"
#include "support/loopback_server.hpp"

using namespace tsl;
using namespace tsl::testing;
using Json = nlohmann::ordered_json;

namespace {

// GitHub as the test scripts it: one answer per "METHOD target"; anything else is a 404.
class FakeGitHub {
public:
    void answer(const std::string& request, int status, std::string body) {
        std::lock_guard lock(mutex_);
        answers_[request] = {status, std::move(body), "application/json", {}};
    }
    LoopbackResponse respond(const LoopbackRequest& request) {
        std::lock_guard lock(mutex_);
        auto found = answers_.find(request.method + " " + request.target);
        if (found == answers_.end()) return {404, "Not Found", "text/plain", {}};
        return found->second;
    }
    std::vector<LoopbackRequest> requests() const { return server.requests(); }
    std::size_t count(const std::string& request) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += (r.method + " " + r.target == request);
        return n;
    }

private:
    std::mutex mutex_;
    std::map<std::string, LoopbackResponse> answers_;

public:
    LoopbackServer server{[this](const LoopbackRequest& r) { return respond(r); }};
};

class GitHub : public ::testing::Test {
protected:
    GitHub() {
        auto& github = state->github;
        github.web_base = fake.server.base();
        github.api_base = fake.server.base() + "/api";
        github.web_prefix = github.web_base + "/";
        github.client_id = "Iv1.0123456789abcdef";
        github.token_store = std::make_unique<MemoryTokenStore>();
    }
    ~GitHub() override { set_git_credential(std::nullopt); }

    CommandAnswer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return call_command(table, *state, name, args);
    }
    Json ok(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) { return expect_result(call(name, args), name); }
    AppError error(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) { return expect_error(call(name, args), name); }
    std::optional<std::string> stored_token() { return state->github.token_store->load().value(); }
    void sign_in_as(std::string token) { ASSERT_TRUE(state->github.token_store->save(token)); }

    FakeGitHub fake;
    std::unique_ptr<AppState> state = memory_app_state();
    std::vector<CommandSpec> table = command_table();
};


// A keyring that fails the way a locked or broken one does.
class BrokenTokenStore final : public TokenStore {
public:
    explicit BrokenTokenStore(std::optional<std::string> token) : token_(std::move(token)) {}
    Result<std::optional<std::string>> load() override {
        if (!token_) return fail(broken());
        return token_;
    }
    Result<void> save(const std::string&) override { return fail(broken()); }
    Result<void> remove() override { return fail(broken()); }
    static AppError broken() {
        return with_detail(make_error(ErrorKind::Storage, "The system keyring could not be used."), "Data is not UTF-8 encoded");
    }

private:
    std::optional<std::string> token_;
};

const std::string kUserAnswer = R"({"login":"octo","name":"Octo Cat","id":1})";

TEST_F(GitHub, StartSignInSendsTheFormAndReadsTheDeviceCode) {
    struct Case {
        std::string interval;  // JSON text of the member, empty: left out
        std::uint64_t expected;
    };
    for (const auto& c : std::vector<Case>{{"0", 1}, {"7", 7}, {"null", 5}, {"", 5}}) {
        std::string body = R"({"device_code":"dc","user_code":"AB-CD","verification_uri":"https://github.example/login/device","expires_in":899)";
        if (!c.interval.empty()) body += R"(,"interval":)" + c.interval;
        fake.answer("POST /login/device/code", 200, body + "}");
        EXPECT_EQ(ok("github_start_sign_in").dump(),
                  R"({"deviceCode":"dc","userCode":"AB-CD","verificationUri":"https://github.example/login/device","interval":)" +
                      std::to_string(c.expected) + R"(,"expiresIn":899})")
            << c.interval;
    }
    const auto request = fake.requests().back();
    EXPECT_EQ(request.body, "client_id=Iv1.0123456789abcdef&scope=repo%20read%3Aorg");
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.headers.at("user-agent"), "Tessellary/0.1.1");
    EXPECT_FALSE(request.headers.contains("authorization"));
    EXPECT_FALSE(request.headers.contains("x-github-api-version"));

    for (const char* uri : {"HTTPS://github.example/login/device", "http://github.example/login/device"}) {
        fake.answer("POST /login/device/code", 200,
                    std::string(R"({"device_code":"dc","user_code":"u","expires_in":5,"verification_uri":")") + uri + "\"}");
        auto e = error("github_start_sign_in");
        EXPECT_EQ(e.kind, ErrorKind::Internal) << uri;
        EXPECT_EQ(e.message, "GitHub returned an unexpected sign-in address.");
    }

    fake.answer("POST /login/device/code", 400, R"({"message":"device flow is disabled"})");
    auto refused = error("github_start_sign_in");
    EXPECT_EQ(refused.message, "GitHub refused to start signing in.");
    EXPECT_EQ(refused.detail, "device flow is disabled");
    EXPECT_EQ(refused.recovery, std::vector<std::string>{"Check that the OAuth app has device flow enabled."});

    fake.answer("POST /login/device/code", 200, R"({"device_code":"dc"})");
    auto unreadable = error("github_start_sign_in");
    EXPECT_EQ(unreadable.message, "GitHub could not be reached.");
    EXPECT_TRUE(unreadable.detail.value_or("").starts_with("Failed to read JSON: ")) << unreadable.detail.value_or("");

    const auto sent = fake.requests().size();
    state->github.client_id.reset();
    auto unsupported = error("github_start_sign_in");
    EXPECT_EQ(unsupported.kind, ErrorKind::Unsupported);
    EXPECT_EQ(unsupported.message, "GitHub sign-in is not set up in this build of Tessellary.");
    EXPECT_EQ(error("github_poll_sign_in", {{"deviceCode", "dc"}}).kind, ErrorKind::Unsupported);
    EXPECT_EQ(fake.requests().size(), sent) << "nothing is sent without a client id";
}

TEST_F(GitHub, PollAnswersOfTheDeviceFlow) {
    struct Case {
        std::string body;
        std::string result;  // JSON of the poll result, or the error message
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases{
        {R"({"error":"authorization_pending"})", R"({"status":"pending"})", {}},
        {R"({"error":"slow_down","interval":15})", R"({"status":"slowDown","interval":15})", {}},
        {R"({"error":"slow_down","interval":0})", R"({"status":"slowDown","interval":0})", {}},
        {R"({"error":"slow_down"})", R"({"status":"slowDown","interval":10})", {}},
        {R"({"error":"slow_down","interval":-3})", R"({"status":"slowDown","interval":10})", {}},
        {R"({"error":"slow_down","interval":2.5})", R"({"status":"slowDown","interval":10})", {}},
        {R"({"error":"expired_token"})", R"({"status":"expired"})", {}},
        {R"({"error":"access_denied"})", R"({"status":"denied"})", {}},
        {R"({"error":"unsupported_grant_type"})", "GitHub sign-in failed.", "unsupported_grant_type"},
        {R"({})", "GitHub sign-in failed.", {}},
        {R"([1,2])", "GitHub sign-in failed.", {}},
    };
    for (const auto& c : cases) {
        fake.answer("POST /login/oauth/access_token", 200, c.body);
        auto answer = call("github_poll_sign_in", {{"deviceCode", "dc"}});
        if (c.result.starts_with("{")) {
            ASSERT_TRUE(answer.result) << c.body;
            EXPECT_EQ(answer.result->dump(), c.result) << c.body;
        } else {
            ASSERT_TRUE(answer.error) << c.body;
            EXPECT_EQ(answer.error->message, c.result) << c.body;
            EXPECT_EQ(answer.error->detail, c.detail) << c.body;
        }
    }
    EXPECT_EQ(fake.requests().back().body,
              "client_id=Iv1.0123456789abcdef&device_code=dc&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    fake.answer("POST /login/oauth/access_token", 502, "bad gateway");
    EXPECT_EQ(error("github_poll_sign_in", {{"deviceCode", "dc"}}).message, "GitHub sign-in failed (502).");
    EXPECT_FALSE(stored_token());
}

TEST_F(GitHub, CompletedPollStoresTheTokenAndCachesTheAccount) {
    fake.answer("POST /login/oauth/access_token", 200, R"({"access_token":"gho_new","error":"ignored"})");
    fake.answer("GET /api/user", 200, kUserAnswer);
    EXPECT_EQ(ok("github_poll_sign_in", {{"deviceCode", "dc"}}).dump(),
              R"({"status":"complete","account":{"login":"octo","name":"Octo Cat"}})");
    EXPECT_EQ(stored_token(), "gho_new");
    const auto user_request = fake.requests().back();
    EXPECT_EQ(user_request.headers.at("authorization"), "Bearer gho_new");
    EXPECT_EQ(user_request.headers.at("accept"), "application/vnd.github+json");
    EXPECT_EQ(user_request.headers.at("x-github-api-version"), "2022-11-28");

    EXPECT_EQ(ok("github_account").dump(), R"({"login":"octo","name":"Octo Cat"})");
    EXPECT_EQ(fake.count("GET /api/user"), 1u) << "the account comes from the cache";

    // A completing poll whose account request fails: the failure is reported, the token stays.
    state->github.account_cache.lock()->reset();
    fake.answer("GET /api/user", 500, R"({"message":"boom"})");
    auto failed = error("github_poll_sign_in", {{"deviceCode", "dc"}});
    EXPECT_EQ(failed.message, "GitHub refused the request (500).");
    EXPECT_EQ(failed.detail, "boom");
    EXPECT_EQ(stored_token(), "gho_new");
    fake.answer("GET /api/user", 200, R"({"login":"octo","name":null})");
    EXPECT_EQ(ok("github_account").dump(), R"({"login":"octo","name":null})");
}

TEST_F(GitHub, AccountIsNullWhenSignedOutOrRevoked) {
    EXPECT_EQ(ok("github_account"), nullptr);
    EXPECT_EQ(fake.requests().size(), 0u);

    sign_in_as("gho_revoked");
    fake.answer("GET /api/user", 401, R"({"message":"Bad credentials"})");
    EXPECT_EQ(ok("github_account"), nullptr);
    EXPECT_FALSE(stored_token()) << "a 401 forgets the stored token";

    sign_in_as("gho_ok");
    fake.answer("GET /api/user", 200, kUserAnswer);
    EXPECT_EQ(ok("github_account")["login"], "octo");
    EXPECT_EQ(ok("github_sign_out"), nullptr);
    EXPECT_FALSE(stored_token());
    EXPECT_FALSE(*state->github.account_cache.lock());
    EXPECT_EQ(ok("github_sign_out"), nullptr) << "signing out twice is fine";
}

TEST_F(GitHub, OrganizationsAndTheFailuresOfRestRequests) {
    *state->github.account_cache.lock() = GitHubAccount{"octo", std::nullopt};
    auto signed_out = error("github_organizations");
    EXPECT_EQ(signed_out.kind, ErrorKind::SignInRequired);
    EXPECT_EQ(signed_out.message, "You are not signed in to GitHub.");
    EXPECT_EQ(signed_out.recovery, std::vector<std::string>{"Sign in from the Publish dialog."});

    sign_in_as("gho_ok");
    fake.answer("GET /api/user/orgs?per_page=100", 200, R"([{"login":"acme","id":1},{"login":"zeta"}])");
    EXPECT_EQ(ok("github_organizations").dump(), R"(["acme","zeta"])");

    struct Case {
        int status;
        std::string body;
        std::string message;
        std::optional<std::string> detail;
    };
    for (const auto& c : std::vector<Case>{
             {404, "<html>not json</html>", "GitHub refused the request (404).", {}},
             {403, R"({"message":42})", "GitHub refused the request (403).", {}},
             {403, R"({"message":"Resource protected by https://u:p@sso.example/x"})", "GitHub refused the request (403).",
              "Resource protected by https://[redacted]@sso.example/x"},
             {200, R"([{"id":1}])", "GitHub could not be reached.", {}},
             {200, "not json", "GitHub could not be reached.", {}},
         }) {
        fake.answer("GET /api/user/orgs?per_page=100", c.status, c.body);
        auto e = error("github_organizations");
        EXPECT_EQ(e.message, c.message) << c.body;
        if (c.status >= 400) EXPECT_EQ(e.detail, c.detail) << c.body;
        else EXPECT_TRUE(e.detail) << c.body;
    }

    fake.answer("GET /api/user/orgs?per_page=100", 401, "{}");
    auto revoked = error("github_organizations");
    EXPECT_EQ(revoked.kind, ErrorKind::SignInRequired);
    EXPECT_EQ(revoked.message, "GitHub no longer accepts the saved sign-in.");
    EXPECT_EQ(revoked.recovery, std::vector<std::string>{"Sign in to GitHub again."});
    EXPECT_FALSE(stored_token());
    EXPECT_FALSE(*state->github.account_cache.lock());
}

TEST_F(GitHub, KeyringFailuresReachTheCaller) {
    state->github.token_store = std::make_unique<BrokenTokenStore>(std::nullopt);
    *state->github.account_cache.lock() = GitHubAccount{"octo", std::nullopt};
    EXPECT_EQ(error("github_organizations"), BrokenTokenStore::broken()) << "the keyring is read even with a cached account";
    EXPECT_EQ(error("github_sign_out"), BrokenTokenStore::broken());
    EXPECT_FALSE(*state->github.account_cache.lock()) << "the cache is emptied even when the delete fails";
    EXPECT_EQ(error("github_account"), BrokenTokenStore::broken());

    fake.answer("POST /login/oauth/access_token", 200, R"({"access_token":"gho_new"})");
    EXPECT_EQ(error("github_poll_sign_in", {{"deviceCode", "dc"}}), BrokenTokenStore::broken());
    EXPECT_EQ(fake.count("GET /api/user"), 0u) << "nothing else happens after a failed save";

    // A 401 whose delete fails is still the sign-in error.
    state->github.token_store = std::make_unique<BrokenTokenStore>("gho_old");
    fake.answer("GET /api/user/orgs?per_page=100", 401, "{}");
    EXPECT_EQ(error("github_organizations").kind, ErrorKind::SignInRequired);
}

TEST_F(GitHub, NoAnswerAtAll) {
    std::string closed_base;
    {
        LoopbackServer gone([](const LoopbackRequest&) { return LoopbackResponse{}; });
        closed_base = gone.base();
    }
    state->github.web_base = closed_base;
    state->github.api_base = closed_base;
    sign_in_as("gho_ok");
    for (const char* command : {"github_start_sign_in", "github_organizations"}) {
        auto e = error(command);
        EXPECT_EQ(e.kind, ErrorKind::OperationFailed) << command;
        EXPECT_EQ(e.message, "GitHub could not be reached.") << command;
        EXPECT_EQ(e.recovery, std::vector<std::string>{"Check your internet connection and try again."});
        EXPECT_TRUE(e.detail) << command;
    }
    EXPECT_EQ(stored_token(), "gho_ok");
}

TEST_F(GitHub, OpenPageOnlyUnderTheWebBaseAndSayWhenTheBrowserDidNotOpen) {
    const std::string base = state->github.web_base;
    for (const std::string& url : std::vector<std::string>{base, "https://api.github.example/user", "https://example.com/", base + "/a b",
                                   base + "/a\tb", base + "/a\nb", base + "/a\xc2\x85" "b", base + "/a\xe3\x80\x80" "b",
                                   base + "/a\x7f", base + "/a\xc2\x9f"}) {
        auto e = error("open_github_page", {{"url", url}});
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << url;
        EXPECT_EQ(e.message, "Only GitHub pages can be opened.") << url;
    }

    // An xdg-open that records its arguments and exits with the status written beside it.
    TempDir bin;
    write_file(bin / "xdg-open",
               "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s|%s' \"$#\" \"$1\" > \"$d/opened\"\nexit $(cat \"$d/status\")\n");
    set_executable(bin / "xdg-open");
    write_file(bin / "status", "0");
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
    EXPECT_EQ(ok("open_github_page", {{"url", base + "/"}}), nullptr);
    EXPECT_EQ(read_file(bin / "opened"), "1|" + base + "/");
    EXPECT_EQ(ok("open_github_page", {{"url", base + "/o/r;$(touch${IFS}x)`id`"}}), nullptr);
    EXPECT_EQ(read_file(bin / "opened"), "1|" + base + "/o/r;$(touch${IFS}x)`id`");
    write_file(bin / "status", "3");
    auto refused = error("open_github_page", {{"url", base + "/o/r"}});
    EXPECT_EQ(refused.kind, ErrorKind::Io);
    EXPECT_EQ(refused.message, "Could not open the browser.");
    EXPECT_EQ(refused.detail, "xdg-open exited with status 3");
    EXPECT_EQ(read_file(bin / "opened"), "1|" + base + "/o/r");
    setenv("PATH", bin.path().c_str(), 1);
    std::filesystem::remove(bin / "xdg-open");
    auto missing = error("open_github_page", {{"url", base + "/"}});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(missing.kind, ErrorKind::Io);
    EXPECT_EQ(missing.message, "Could not open the browser.");
}

// Publishing: the web base is a folder reached over file://, so the clone address GitHub answers
// is a real bare repository the first push can reach.
class Publish : public GitHub {
protected:
    Publish() {
        state->github.web_base = "file://" + (dir / "web").string();
        state->github.web_prefix = state->github.web_base + "/";
        repo.commit_file("a.txt", "1\n", "first");
        id = open_in_registry(*state, repo.dir());
        sign_in_as("gho_ok");
    }
    // GitHub's creation answer for owner/name, with the bare repository made as GitHub would.
    void will_create(const std::string& path, const std::string& full_name) {
        TestRepo(dir / "web" / (full_name + ".git"), {"--bare"});
        fake.answer("POST /api" + path, 201,
                    Json{{"full_name", full_name},
                         {"html_url", "https://github.example/" + full_name},
                         {"clone_url", state->github.web_prefix + full_name + ".git"},
                         {"id", 5}}
                        .dump());
    }
    nlohmann::json publish(const std::string& name, nlohmann::json organization = nullptr, std::string description = "") {
        return {{"repositoryId", id},
                {"request", {{"name", name}, {"description", description}, {"private", true}, {"organization", organization}}}};
    }

    TempDir dir;
    TestRepo repo{dir / "local"};
    std::string id;
};

TEST_F(Publish, CreatesTheRepositoryAddsOriginAndPushesWithUpstream) {
    will_create("/orgs/acme/repos", "acme/proj");
    EXPECT_EQ(ok("publish_repository", publish("proj", "acme", "  a word  ")).dump(),
              R"({"fullName":"acme/proj","htmlUrl":"https://github.example/acme/proj","cloneUrl":")" +
                  state->github.web_prefix + R"(acme/proj.git"})");
    const auto request = fake.requests().back();
    EXPECT_EQ(request.body, R"({"auto_init":false,"description":"a word","name":"proj","private":true})");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer gho_ok");
    EXPECT_EQ(repo.git({"remote", "get-url", "origin"}), state->github.web_prefix + "acme/proj.git\n");
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main\n");
    EXPECT_EQ(TestRepo::open(dir / "web/acme/proj.git").rev("main"), repo.head());
    auto row = select_activity(state->database, id, 1).value().at(0);
    EXPECT_EQ(row.kind, "publish");
    EXPECT_EQ(row.summary, "Published to GitHub as proj");
    EXPECT_FALSE(row.checkpoint_id);

    auto again = error("publish_repository", publish("proj"));
    EXPECT_EQ(again.message, "This repository already has a remote, so it is already published somewhere.");
}

TEST_F(Publish, RefusalsBeforeAnythingIsSent) {
    struct Case {
        std::string name;
        nlohmann::json organization;
        std::string message;
    };
    const std::vector<Case> cases{
        {"", nullptr, "Enter a name."},
        {std::string(101, 'a'), nullptr, "The name can be at most 100 characters."},
        {[] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "\xc3\xa9";
             return s;
         }(),
         nullptr, "The name can be at most 100 characters."},
        {".", nullptr, "That name is reserved."},
        {"..", nullptr, "That name is reserved."},
        {"my repo", nullptr, "Use only letters, digits, dots, hyphens and underscores."},
        {" lead", nullptr, "Use only letters, digits, dots, hyphens and underscores."},
        {"ok", "", "That is not a valid organization."},
        {"ok", "ac_me", "That is not a valid organization."},
        {"ok", "ac.me", "That is not a valid organization."},
    };
    for (const auto& c : cases) {
        auto e = error("publish_repository", publish(c.name, c.organization));
        EXPECT_EQ(e.kind, ErrorKind::InvalidInput) << c.name;
        EXPECT_EQ(e.message, c.message) << c.name;
    }
    ASSERT_TRUE(state->github.token_store->remove());
    auto signed_out = error("publish_repository", publish("..."));
    EXPECT_EQ(signed_out.kind, ErrorKind::SignInRequired);
    sign_in_as("gho_ok");

    repo.git({"checkout", "--quiet", "--detach"});
    EXPECT_EQ(error("publish_repository", publish("")).message, "Switch to a branch with at least one commit before publishing.");
    repo.git({"switch", "--quiet", "--orphan", "empty"});
    EXPECT_EQ(error("publish_repository", publish("")).message, "Switch to a branch with at least one commit before publishing.");
    repo.switch_to("main");

    repo.git({"remote", "add", "upstream", "git@elsewhere.example:x/y.git"});
    EXPECT_EQ(error("publish_repository", publish("ok")).message,
              "This repository already has a remote, so it is already published somewhere.");
    EXPECT_TRUE(fake.requests().empty());

    auto rejected = call("publish_repository", {{"repositoryId", id}, {"request", {{"name", "x"}, {"private", true}}}});
    ASSERT_TRUE(rejected.rejection);
    EXPECT_NE(rejected.rejection->find("missing field `description`"), std::string::npos) << *rejected.rejection;
}

TEST_F(Publish, GitHubRefusalsOfTheCreation) {
    struct Case {
        int status;
        std::string body;
        ErrorKind kind;
        std::string message;
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases{
        {403, R"({"message":"third-party access restricted"})", ErrorKind::OperationFailed,
         "GitHub did not allow creating the repository there.", "third-party access restricted"},
        {422, R"({"message":"Repository creation failed.","errors":[{"message":"name already exists on this account"}]})",
         ErrorKind::OperationFailed, "A repository named proj already exists there.", {}},
        {422, R"({"message":"Validation Failed","errors":"Name ALREADY EXISTS"})", ErrorKind::OperationFailed,
         "GitHub did not accept the repository.",
         R"(Validation Failed {"message":"Validation Failed","errors":"Name ALREADY EXISTS"})"},
        {500, R"({"message":"oops"})", ErrorKind::OperationFailed, "GitHub refused the request (500).", "oops"},
        {201, R"({"full_name":"me/proj"})", ErrorKind::OperationFailed, "GitHub could not be reached.", {}},
    };
    for (const auto& c : cases) {
        fake.answer("POST /api/user/repos", c.status, c.body);
        auto e = error("publish_repository", publish("proj"));
        EXPECT_EQ(e.kind, c.kind) << c.body;
        EXPECT_EQ(e.message, c.message) << c.body;
        if (c.status != 201) EXPECT_EQ(e.detail, c.detail) << c.body;
    }
    EXPECT_EQ(repo.git({"remote"}), "");

    // A clone address outside the web base, over plain HTTP, or with "::": nothing is added.
    for (const std::string& clone : {std::string("https://elsewhere.example/me/proj.git"),
                                     "http://" + state->github.web_base.substr(7) + "/me/proj.git",
                                     state->github.web_prefix + "me/x::y.git"}) {
        fake.answer("POST /api/user/repos", 201,
                    Json{{"full_name", "me/proj"}, {"html_url", "h"}, {"clone_url", clone}}.dump());
        auto e = error("publish_repository", publish("proj"));
        EXPECT_EQ(e.kind, ErrorKind::Internal) << clone;
        EXPECT_EQ(e.message, "GitHub returned an unexpected repository address.");
        EXPECT_EQ(e.detail, clone);
    }
    EXPECT_EQ(repo.git({"remote"}), "");

    fake.answer("POST /api/user/repos", 401, "{}");
    auto revoked = error("publish_repository", publish("proj"));
    EXPECT_EQ(revoked.kind, ErrorKind::SignInRequired);
    EXPECT_FALSE(stored_token());
}

TEST_F(Publish, APushThatFailsAfterTheCreationLeavesOriginForAnOrdinaryPush) {
    // GitHub answers, but the repository behind the clone address does not exist.
    fake.answer("POST /api/user/repos", 201,
                Json{{"full_name", "me/proj"}, {"html_url", "h"}, {"clone_url", state->github.web_prefix + "me/proj.git"}}.dump());
    auto e = error("publish_repository", publish("proj"));
    EXPECT_EQ(e.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(e.message, "me/proj was created on GitHub, but pushing main failed.");
    EXPECT_EQ(e.recovery, std::vector<std::string>{"The remote origin is set up; fix the problem above and click Push."});
    EXPECT_TRUE(e.detail);
    EXPECT_EQ(repo.git({"remote"}), "origin\n");
    auto row = select_activity(state->database, id, 1).value().at(0);
    EXPECT_EQ(row.outcome, ActivityOutcome::Failed);
    EXPECT_EQ(row.message, e.message);
    EXPECT_EQ(error("publish_repository", publish("proj")).message,
              "This repository already has a remote, so it is already published somewhere.");
}

}  // namespace
