/*
 * Builds the git commands that talk to a remote and turns their failures into plain-language
 * errors. Callers first fill one process-wide, mutex-guarded slot with the GitHub token;
 * run_git_network then reads that slot while it builds a command. The token goes along only when
 * the URLs of the remotes concerned lie under the web base and neither the repository's own
 * configuration nor a hook stands in the way. A check that does not pass yields a command without
 * the token, not an error. The caller adds the subcommand and arguments, runs the command and
 * hands a failed run to classify_git_network_error.
 */
#include "remote/network.hpp"

#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>

#include "remote/remotes.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

constexpr std::string_view kCredentialUsernameLine = "username=x-access-token\n";
constexpr std::string_view kCredentialPasswordKey = "password=";

// The mutex guards the value: hold it for every read and write. An empty value means that there is
// no token to hand over.
struct CredentialSlot {
    std::mutex mutex;
    std::optional<GitCredential> value;
};

// The static is built on first use, which the language makes thread-safe, but the returned
// reference is not locked; the caller takes the mutex.
CredentialSlot& credential_slot() {
    static CredentialSlot slot;
    return slot;
}

// Computes the length without building the secret, so it must stay in step with credential_secret.
// A 40-character token gives 24 + 9 + 40 + 1 = 74 bytes a block, and 16 blocks make 1184.
std::size_t credential_secret_size(std::size_t token_length) {
    return kCredentialBlockCopies * (kCredentialUsernameLine.size() + kCredentialPasswordKey.size() + token_length + 1);
}

// Whether every URL git prints for the remote (fetch or push) starts with the prefix. Ok(false) for
// an unknown remote or a URL elsewhere.
Result<bool> remote_urls_start_with(const std::filesystem::path& root, const std::string& name, bool push_urls,
                                    const std::string& prefix) {
    auto command = GitCommand::in(root).args_from({"remote", "get-url", "--all"});
    if (push_urls) command.arg("--push");
    command.arg("--").arg(name);
    // Statuses 2 and 128 are accepted so that an unknown remote comes back as a plain "no" below
    // instead of an error that would stop the whole network run.
    auto output = TRY(run_git_checked(std::move(command).ok_codes({0, 2, 128})));
    if (output.status != 0) return false;
    const std::string text = lossy_utf8(output.stdout_bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        if (!rest.substr(0, newline).starts_with(prefix)) return false;
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    return true;
}

// Whether the local or worktree configuration sets one of the keys that could redirect the request.
Result<bool> repository_overrides_http(const std::filesystem::path& root) {
    // With --show-scope and --null git prints scope and key as alternating NUL-terminated fields.
    // Status 1 means that no key matched.
    auto output = TRY(run_git_checked(GitCommand::in(root)
                                          .args_from({"config", "--show-scope", "--null", "--name-only", "--get-regexp",
                                                      kCredentialProbePattern})
                                          .ok_codes({0, 1})));
    std::string_view rest = output.stdout_bytes;
    bool scope_field = true;
    while (true) {
        const auto nul = rest.find('\0');
        if (nul == std::string_view::npos) break;  // an unterminated last field is ignored
        const std::string_view field = rest.substr(0, nul);
        // Only fields in scope position are compared. For "global", "http.proxy", "local",
        // "http.sslverify" the third field returns true; the global setting alone would not, since
        // it belongs to the user and not to the repository.
        if (scope_field && (field == "local" || field == "worktree")) return true;
        scope_field = !scope_field;
        rest.remove_prefix(nul + 1);
    }
    return false;
}

// Every check before the hand-over; the credential prefix when all pass.
Result<std::optional<std::string>> hand_over_prefix(const Repository& repository, const std::optional<std::string>& remote,
                                                    bool push_urls) {
    std::string prefix;
    {
        // The lock covers only the copying of the prefix, so it is not held while the git commands
        // below run.
        auto& slot = credential_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.value) return std::nullopt;
        // A secret over the runner's limit must never be given: such a token runs without the hand-over.
        if (credential_secret_size(slot.value->token.size()) > kSecretLimit) return std::nullopt;
        prefix = credential_prefix(slot.value->web_base);
    }
    if (!prefix.starts_with("https://")) return std::nullopt;

    std::vector<std::string> names;
    if (remote) {
        names.push_back(*remote);
    } else {
        // Without a named remote the command may contact all of them, so every remote has to pass.
        for (auto& entry : TRY(list_remotes_with_urls(repository.root))) names.push_back(std::move(entry.name));
    }
    if (names.empty()) return std::nullopt;
    for (const auto& name : names) {
        if (!TRY(remote_urls_start_with(repository.root, name, push_urls, prefix))) return std::nullopt;
    }
    if (TRY(repository_overrides_http(repository.root))) return std::nullopt;
    // Hooks are programs that git starts by itself during a run, so a single active one keeps the
    // token out.
    if (TRY(has_active_hooks(repository.root))) return std::nullopt;
    return prefix;
}

}  // namespace

// A missing store, a failed load and an empty answer all give none. The first dereference opens
// the load's result, the second the optional token inside it.
std::optional<GitCredential> load_git_credential(GitHubState& github) {
    if (!github.token_store) return std::nullopt;
    auto token = github.token_store->load();
    if (!token || !*token) return std::nullopt;
    return GitCredential{github.web_base, std::move(**token)};
}

// Passing none clears the slot, so a refresh after signing out also drops the token of an earlier
// command.
void set_git_credential(std::optional<GitCredential> value) {
    auto& slot = credential_slot();
    std::lock_guard lock(slot.mutex);
    slot.value = std::move(value);
}

std::string credential_prefix(std::string_view web_base) {
    while (web_base.ends_with('/')) web_base.remove_suffix(1);
    return std::string(web_base) + "/";
}

// The leading "!" makes git run the text as a shell snippet with the action appended as argument.
// Actions other than get return success and do nothing. For get, two lines are read from the
// descriptor and printed only if both reads succeed. Doubled braces are fmt escapes for single
// ones.
std::string credential_helper_text() {
    return fmt::format(
        "!f() {{ test \"$1\" = get || return 0; IFS= read -r u <&{0} && IFS= read -r p <&{0} && "
        "printf '%s\\n%s\\n' \"$u\" \"$p\"; }}; f",
        kCredentialFd);
}

// What is read from a pipe is gone, and each get uses up one block of two lines, so the block is
// repeated for runs in which git asks more than once.
std::string credential_secret(std::string_view token) {
    std::string block;
    block.append(kCredentialUsernameLine).append(kCredentialPasswordKey).append(token).append("\n");
    std::string secret;
    secret.reserve(block.size() * kCredentialBlockCopies);
    for (int i = 0; i < kCredentialBlockCopies; ++i) secret += block;
    return secret;
}

Result<GitCommand> run_git_network(const Repository& repository, const std::optional<std::string>& remote,
                                   bool push_urls) {
    GitCommand command = GitCommand::in(repository.root);
    command.timeout = kNetworkGitTimeout;

    if (auto prefix = TRY(hand_over_prefix(repository, remote, push_urls))) {
        const std::string helper_key = fmt::format("credential.{}.helper", *prefix);
        // Command-scope settings take precedence over those in configuration files. sslVerify is
        // set twice because git prefers a key bound to a matching URL over the general one, so the
        // general entry alone could be overridden.
        const std::pair<std::string, std::string> entries[] = {
            {helper_key, ""},
            {helper_key, credential_helper_text()},
            {"http.followRedirects", "false"},
            {"http.sslVerify", "true"},
            {fmt::format("http.{}.sslVerify", *prefix), "true"},
            {"http.curloptResolve", ""},
        };
        // Git reads the pairs numbered from 0 up to the count minus one, here KEY_0 to KEY_5, and
        // the array order is the order in which it sees them.
        command.with_env("GIT_CONFIG_COUNT", std::to_string(std::size(entries)));
        for (std::size_t n = 0; n < std::size(entries); ++n) {
            command.with_env(fmt::format("GIT_CONFIG_KEY_{}", n), entries[n].first);
            command.with_env(fmt::format("GIT_CONFIG_VALUE_{}", n), entries[n].second);
        }
        auto& slot = credential_slot();
        std::lock_guard lock(slot.mutex);
        // The lock was released after hand_over_prefix, so another command may have replaced or
        // cleared the slot; presence and size are therefore tested again.
        if (slot.value && credential_secret_size(slot.value->token.size()) <= kSecretLimit) {
            command.secret = credential_secret(slot.value->token);
        }
    }

    // Applies with or without the token. The list leaves out transports such as ext, which would
    // run a program named by the repository's configuration.
    if (!repository.trusted) command.with_env("GIT_ALLOW_PROTOCOL", std::string(kUntrustedAllowedProtocols));
    return command;
}

Result<bool> has_active_hooks(const std::filesystem::path& root) {
    // Asking git for the path takes a configured core.hooksPath into account.
    auto output =
        TRY(run_git_checked(GitCommand::in(root).args_from({"rev-parse", "--path-format=absolute", "--git-path", "hooks"})));
    const std::filesystem::path folder = output_text(output.stdout_bytes);
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return false;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = lossy_utf8(it->path().filename().string());
        if (name.ends_with(".sample")) continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link counts as a hook whatever it points to.
        // The executable bit is not considered.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return true;
    }
    return false;
}

AppError classify_git_network_error(const GitOutput& output, std::string_view headline) {
    const std::string text = output_text_trimmed(output.stderr_bytes);
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    const auto any = [&](std::initializer_list<std::string_view> needles) {
        for (auto needle : needles) {
            if (has(needle)) return true;
        }
        return false;
    };
    const auto explained = [&](std::string message, std::string hint) {
        return with_detail(make_error(ErrorKind::OperationFailed, std::move(message), {std::move(hint)}), text);
    };

    // The order of the tests matters: when SSH refuses a key, git also prints "Could not read from
    // remote repository", which the network test further down would match. The needles must be
    // lower case, as only the lowered copy is searched.
    if (any({"terminal prompts disabled", "could not read username", "authentication failed",
             "permission denied (publickey"})) {
        return explained("The remote asked for credentials that Git could not supply.",
                         "Set up a credential helper (for HTTPS, such as git's libsecret credential helper) or an SSH "
                         "key loaded in ssh-agent, check it works with git fetch in a terminal, then try again. The app "
                         "never asks for or stores passwords.");
    }
    if (has("host key verification failed")) {
        return explained("SSH does not recognise the remote's host key.",
                         "Connect once in a terminal (for example with git fetch) to check and accept the host key, "
                         "then try again.");
    }
    if (has("not allowed") && has("transport")) {
        return explained("This remote uses a transport that runs a separate program, which needs your trust first.",
                         "Trust the repository from the prompt or the repository menu if you know where it came from.");
    }
    if (any({"could not resolve host", "could not read from remote", "unable to access", "connection refused",
             "does not appear to be a git repository"})) {
        return explained("Git could not reach the remote.",
                         "Check your network connection and the remote's address, then try again.");
    }
    // A leftover or busy lock file is a local problem, so the general classifier explains it.
    if (has(".lock") && has("file exists")) return classify_git_failure(output);
    return with_detail(make_error(ErrorKind::OperationFailed, std::string(headline)), text);
}

AppError remote_error(std::string message) { return make_error(ErrorKind::OperationFailed, std::move(message)); }

AppError remote_error_with_hint(AppError error, std::string hint) {
    error.recovery.push_back(std::move(hint));
    return error;
}

AppError remote_error_with_detail(std::string_view text, std::string message) {
    return with_detail(make_error(ErrorKind::OperationFailed, std::move(message)), text);
}

}  // namespace tsl
