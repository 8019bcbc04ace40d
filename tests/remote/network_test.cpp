// The network runner: when the GitHub token is handed to git (and when not), the shape of the
// hand-over, the hooks check, the failure classification table, and a real git talking HTTPS to
// a loopback server that stands in for the GitHub host.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/command_table.hpp"
#include "core/commands.hpp"
#include "support/loopback_server.hpp"
#include "operations/activity.hpp"
#include "remote/network.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;

namespace {

constexpr std::string_view kWebBase = "https://github.example";
const std::string kToken = "gho_" + std::string(36, 'T');

std::optional<std::string> env_of(const GitCommand& command, std::string_view name) {
    std::optional<std::string> value;
    for (const auto& [key, v] : command.env) {
        if (key == name) value = v;
    }
    return value;
}

bool handed_over(const GitCommand& command) { return env_of(command, "GIT_CONFIG_COUNT").has_value(); }

class NetworkRunner : public ::testing::Test {
protected:
    NetworkRunner() { repo.commit_file("a.txt", "1\n", "one"); }
    ~NetworkRunner() override { set_git_credential(std::nullopt); }

    void sign_in(std::string_view web_base = kWebBase) { set_git_credential(GitCredential{std::string(web_base), kToken}); }
    GitCommand network(const std::optional<std::string>& remote, bool push, bool trusted = true) {
        auto command = run_git_network(describe_repository(repo, trusted), remote, push);
        if (!command) throw std::runtime_error(format_app_error(command.error()));
        return *command;
    }

    TempDir dir;
    TestRepo repo{dir / "r"};
};

TEST_F(NetworkRunner, WithoutCredentialNothingIsAddedButTheUntrustedProtocolList) {
    repo.git({"remote", "add", "origin", std::string(kWebBase) + "/o/r.git"});
    auto untrusted = network("origin", false, false);
    EXPECT_EQ(untrusted.timeout, std::chrono::seconds(300));
    EXPECT_FALSE(handed_over(untrusted));
    EXPECT_FALSE(untrusted.secret);
    ASSERT_EQ(untrusted.env.size(), 1u);
    EXPECT_EQ(untrusted.env[0], (std::pair<std::string, std::string>{"GIT_ALLOW_PROTOCOL", "file:git:http:https:ssh:ftp:ftps"}));
    EXPECT_TRUE(network("origin", false, true).env.empty());
}

TEST_F(NetworkRunner, HandOverShapeBindsTheHelperToTheWebBase) {
    repo.git({"remote", "add", "origin", std::string(kWebBase) + "/o/r.git"});
    sign_in("https://github.example//");
    auto command = network("origin", true, false);
    const std::string prefix = "https://github.example/";
    const std::vector<std::pair<std::string, std::string>> expected{
        {"GIT_CONFIG_COUNT", "6"},
        {"GIT_CONFIG_KEY_0", "credential." + prefix + ".helper"},
        {"GIT_CONFIG_VALUE_0", ""},
        {"GIT_CONFIG_KEY_1", "credential." + prefix + ".helper"},
        {"GIT_CONFIG_VALUE_1",
         R"(!f() { test "$1" = get || return 0; IFS= read -r u <&9 && IFS= read -r p <&9 && printf '%s\n%s\n' "$u" "$p"; }; f)"},
        {"GIT_CONFIG_KEY_2", "http.followRedirects"},
        {"GIT_CONFIG_VALUE_2", "false"},
        {"GIT_CONFIG_KEY_3", "http.sslVerify"},
        {"GIT_CONFIG_VALUE_3", "true"},
        {"GIT_CONFIG_KEY_4", "http." + prefix + ".sslVerify"},
        {"GIT_CONFIG_VALUE_4", "true"},
        {"GIT_CONFIG_KEY_5", "http.curloptResolve"},
        {"GIT_CONFIG_VALUE_5", ""},
        {"GIT_ALLOW_PROTOCOL", "file:git:http:https:ssh:ftp:ftps"},
    };
    EXPECT_EQ(command.env, expected);
    ASSERT_TRUE(command.secret);
    EXPECT_EQ(command.secret->size(), 16u * 74u);
    EXPECT_EQ(command.secret->substr(0, 74), "username=x-access-token\npassword=" + kToken + "\n");
    for (const auto& arg : command.args) EXPECT_EQ(arg.find(kToken), std::string::npos);
    for (const auto& [name, value] : command.env) EXPECT_EQ(value.find(kToken), std::string::npos) << name;
}

TEST_F(NetworkRunner, HandOverOnlyWhenEveryUrlIsOnTheWebBase) {
    const std::string on = std::string(kWebBase) + "/o/r.git";
    repo.git({"remote", "add", "origin", on});
    repo.git({"remote", "set-url", "--push", "origin", "git@github.example:o/r.git"});
    sign_in();
    EXPECT_TRUE(handed_over(network("origin", false)));
    EXPECT_FALSE(handed_over(network("origin", true))) << "the push URL is SSH";
    EXPECT_FALSE(handed_over(network("nope", false))) << "get-url exits with 2";
    EXPECT_FALSE(network("nope", false).secret);

    repo.git({"remote", "add", "second", on});
    EXPECT_TRUE(handed_over(network(std::nullopt, false)));
    repo.git({"remote", "add", "elsewhere", "https://example.com/o/r.git"});
    EXPECT_FALSE(handed_over(network(std::nullopt, false))) << "one of three remotes points elsewhere";
    EXPECT_TRUE(handed_over(network("second", false)));

    // Case matters, and a look-alike host is another host.
    repo.git({"remote", "set-url", "second", "https://GITHUB.example/o/r.git"});
    EXPECT_FALSE(handed_over(network("second", false)));
    repo.git({"remote", "set-url", "second", "https://github.example.evil.com/o/r.git"});
    EXPECT_FALSE(handed_over(network("second", false)));

    sign_in("http://github.example");
    EXPECT_FALSE(handed_over(network("origin", false))) << "a web base that is not HTTPS";
    // A token whose secret would pass the runner's limit is never handed over.
    set_git_credential(GitCredential{std::string(kWebBase), std::string(479, 't')});
    EXPECT_FALSE(handed_over(network("origin", false)));
    set_git_credential(GitCredential{std::string(kWebBase), std::string(478, 't')});
    EXPECT_EQ(network("origin", false).secret->size(), 8192u);
}

TEST_F(NetworkRunner, RepositoryConfigurationThatCouldRedirectStopsTheHandOver) {
    repo.git({"remote", "add", "origin", std::string(kWebBase) + "/o/r.git"});
    sign_in();
    struct Case {
        std::vector<std::string> key_value;
        bool hand_over;
    };
    const std::vector<Case> cases{
        {{"http.sslVerify", "false"}, false},
        {{"http.https://github.example/.sslVerify", "false"}, false},
        {{"http.proxy", "http://proxy.example"}, false},
        {{"http.extraHeader", "X: y"}, false},
        {{"http.cookieFile", "/tmp/c"}, false},
        {{"http.followRedirects", "true"}, false},
        {{"http.curloptResolve", "github.example:443:10.0.0.1"}, false},
        {{"http.sslCAInfo", "/tmp/ca.pem"}, false},
        {{"remote.origin.proxy", "http://proxy.example"}, false},
        {{"http.lowSpeedLimit", "1"}, true},
        {{"user.name", "x"}, true},
    };
    for (const auto& c : cases) {
        repo.git({"config", c.key_value[0], c.key_value[1]});
        EXPECT_EQ(handed_over(network("origin", false)), c.hand_over) << c.key_value[0];
        repo.git({"config", "--unset-all", c.key_value[0]});
    }
    // The same key in the worktree scope stops it; in the user's global configuration it does not.
    repo.git({"config", "extensions.worktreeConfig", "true"});
    repo.git({"config", "--worktree", "http.sslVerify", "false"});
    EXPECT_FALSE(handed_over(network("origin", false)));
    repo.git({"config", "--worktree", "--unset", "http.sslVerify"});

    write_file(dir / "global.gitconfig", "[http]\n\tsslVerify = false\n");
    ScopedEnv global("GIT_CONFIG_GLOBAL", (dir / "global.gitconfig").string());
    auto command = network("origin", false);
    EXPECT_TRUE(handed_over(command));
    EXPECT_EQ(env_of(command, "GIT_CONFIG_VALUE_3"), "true");
}

TEST_F(NetworkRunner, ActiveHooksStopTheHandOver) {
    repo.git({"remote", "add", "origin", std::string(kWebBase) + "/o/r.git"});
    sign_in();
    const auto root = repo.dir();
    const auto hooks = root / ".git/hooks";
    std::filesystem::remove_all(hooks);
    EXPECT_FALSE(has_active_hooks(root).value()) << "no hooks folder";
    EXPECT_TRUE(handed_over(network("origin", false)));

    write_file(hooks / "pre-push.sample", "#!/bin/sh\n");
    std::filesystem::create_directories(hooks / "folder.d");
    EXPECT_FALSE(has_active_hooks(root).value());
    EXPECT_TRUE(handed_over(network("origin", false)));

    write_file(hooks / "pre-push", "#!/bin/sh\n");  // not executable: still counts
    EXPECT_TRUE(has_active_hooks(root).value());
    EXPECT_FALSE(handed_over(network("origin", false)));
    std::filesystem::remove(hooks / "pre-push");

    std::filesystem::create_symlink("/nonexistent", hooks / "post-checkout");
    EXPECT_TRUE(has_active_hooks(root).value());
    std::filesystem::remove(hooks / "post-checkout");

    // core.hooksPath is honoured.
    write_file(dir / "elsewhere/pre-commit", "#!/bin/sh\n");
    repo.git({"config", "core.hooksPath", (dir / "elsewhere").string()});
    EXPECT_TRUE(has_active_hooks(root).value());
}

class FailingTokenStore final : public TokenStore {
public:
    Result<std::optional<std::string>> load() override { return fail(ErrorKind::Storage, "The system keyring could not be used."); }
    Result<void> save(const std::string&) override { return {}; }
    Result<void> remove() override { return {}; }
};

TEST(CredentialSlot, LoadedFromTheStoreAndBoundToTheWebBase) {
    GitHubState github;
    github.web_base = std::string(kWebBase);
    EXPECT_FALSE(load_git_credential(github)) << "no store";
    github.token_store = std::make_unique<MemoryTokenStore>();
    EXPECT_FALSE(load_git_credential(github)) << "no token";
    ASSERT_TRUE(github.token_store->save(kToken));
    auto credential = load_git_credential(github);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->web_base, kWebBase);
    EXPECT_EQ(credential->token, kToken);
    github.token_store = std::make_unique<FailingTokenStore>();
    EXPECT_FALSE(load_git_credential(github)) << "a store failure is no credential, not an error";
}

TEST(NetworkErrors, ClassificationTable) {
    struct Case {
        std::string err;
        std::string message;
        bool has_recovery;
    };
    const std::string credentials = "The remote asked for credentials that Git could not supply.";
    const std::string unreachable = "Git could not reach the remote.";
    const std::vector<Case> cases{
        {"fatal: could not read Username for 'https://github.com': terminal prompts disabled", credentials, true},
        {"remote: Invalid username or password.\nfatal: Authentication FAILED for 'https://x/'", credentials, true},
        {"fatal: Could not read from remote repository.\nPermission Denied (PUBLICKEY).", credentials, true},
        {"Host key verification failed.\nfatal: Could not read from remote repository.",
         "SSH does not recognise the remote's host key.", true},
        {"fatal: transport 'ext' not allowed",
         "This remote uses a transport that runs a separate program, which needs your trust first.", true},
        {"fatal: unable to access 'https://x/': Could not resolve host: x", unreachable, true},
        {"ssh: connect to host x port 22: Connection refused", unreachable, true},
        {"fatal: '/nowhere' does not appear to be a git repository", unreachable, true},
        {"error: cannot lock ref: Unable to create '/r/.git/refs/remotes/o/main.lock': File exists.",
         "The repository is locked by another Git process.", true},
        {"error: something else entirely", "The fetch did not complete.", false},
        {"", "The fetch did not complete.", false},
    };
    for (const auto& c : cases) {
        GitOutput output;
        output.status = 128;
        output.stderr_bytes = c.err;
        const AppError e = classify_git_network_error(output, "The fetch did not complete.");
        EXPECT_EQ(e.message, c.message) << c.err;
        EXPECT_EQ(!e.recovery.empty(), c.has_recovery) << c.err;
        EXPECT_EQ(e.detail.has_value(), !c.err.empty()) << c.err;
    }
    GitOutput with_url;
    with_url.stderr_bytes = "  fatal: unable to access 'https://me:secret@x.example/r.git/': 403  \n";
    EXPECT_EQ(classify_git_network_error(with_url, "h").detail,
              "fatal: unable to access 'https://[redacted]@x.example/r.git/': 403");
}

std::string base64(std::string_view in) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {table[n >> 18 & 63], table[n >> 12 & 63], table[n >> 6 & 63], table[n & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned n = (unsigned char)in[i] << 16;
        out += {table[n >> 18 & 63], table[n >> 12 & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {table[n >> 18 & 63], table[n >> 12 & 63], table[n >> 6 & 63], '='};
    }
    return out;
}

// A git host that asks for credentials and then refuses whatever it gets.
LoopbackResponse asks_for_credentials(const LoopbackRequest& request) {
    if (!request.headers.contains("authorization")) {
        return {401, "", "text/plain", {{"WWW-Authenticate", "Basic realm=\"test\""}}};
    }
    return {403, "denied", "text/plain", {}};
}

TEST(CredentialHandOver, GitSendsTheTokenOnlyToTheWebHostOverHttps) {
    LoopbackServer host(asks_for_credentials, LoopbackServer::Scheme::Https);
    ScopedEnv trust_test_certificate("GIT_SSL_CAINFO", host.ca_file());
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("a.txt", "1\n", "one");
    repo.git({"remote", "add", "origin", host.base() + "/o/r.git"});

    auto state = memory_app_state();
    state->github.web_base = host.base();
    state->github.token_store = std::make_unique<MemoryTokenStore>();
    ASSERT_TRUE(state->github.token_store->save(kToken));
    const std::string id = open_in_registry(*state, repo.dir());
    const auto table = command_table();
    const auto fetch = [&] {
        return call_command(table, *state, "fetch", {{"repositoryId", id}, {"remote", "origin"}, {"prune", false}});
    };
    const std::string expected_auth = "Basic " + base64("x-access-token:" + kToken);
    const auto authorised_requests = [&] {
        int n = 0;
        for (const auto& request : host.requests()) {
            if (!request.headers.contains("authorization")) continue;
            EXPECT_EQ(request.headers.at("authorization"), expected_auth);
            ++n;
        }
        return n;
    };

    auto answer = fetch();
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, "Git could not reach the remote.");
    EXPECT_EQ(authorised_requests(), 1);
    EXPECT_EQ(format_app_error(*answer.error).find(kToken), std::string::npos);
    auto row = select_activity(state->database, id, 1).value().at(0);
    EXPECT_EQ(row.message.value_or("").find(kToken), std::string::npos);

    // A header the repository adds to the request: git gets no credential from us.
    repo.git({"config", "http.extraHeader", "X-Extra: 1"});
    answer = fetch();
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, "The remote asked for credentials that Git could not supply.");
    EXPECT_EQ(authorised_requests(), 1);
    repo.git({"config", "--unset", "http.extraHeader"});

    // Signed out: the slot is emptied by the next network command.
    ASSERT_TRUE(state->github.token_store->remove());
    fetch();
    EXPECT_EQ(authorised_requests(), 1);
}

TEST(CredentialHandOver, APlainHttpHostNeverGetsTheToken) {
    LoopbackServer host(asks_for_credentials, LoopbackServer::Scheme::Http);
    TempDir dir;
    TestRepo repo(dir / "r");
    repo.commit_file("a.txt", "1\n", "one");
    repo.git({"remote", "add", "origin", host.base() + "/o/r.git"});
    auto state = memory_app_state();
    state->github.web_base = host.base();
    state->github.token_store = std::make_unique<MemoryTokenStore>();
    ASSERT_TRUE(state->github.token_store->save(kToken));
    const std::string id = open_in_registry(*state, repo.dir());
    auto answer = call_command(command_table(), *state, "fetch", {{"repositoryId", id}, {"remote", nullptr}, {"prune", false}});
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, "The remote asked for credentials that Git could not supply.");
    EXPECT_FALSE(host.requests().empty());
    for (const auto& request : host.requests()) EXPECT_FALSE(request.headers.contains("authorization"));
    set_git_credential(std::nullopt);
}

}  // namespace
