// The network git runner: every git command that talks to a remote starts from run_git_network,
// which gives it the 300-second time-out and, when that is safe, the GitHub token: an inline
// credential helper bound to GitHub's web base through command-scope configuration, and the token
// itself on the secret pipe (fd 9), never on a command line, in the environment or in a file.
// Each network command body first refreshes the process-wide slot:
//   set_git_credential(load_git_credential(state.github));
// then, inside its operation, builds its command with run_git_network and classifies a failed run
// with classify_git_network_error.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "git/exec.hpp"
#include "core/repository.hpp"

namespace tsl {

inline constexpr std::chrono::seconds kNetworkGitTimeout{300};
inline constexpr int kCredentialFd = 9;
inline constexpr int kCredentialBlockCopies = 16;
// Protocols git may use in a repository the user has not trusted.
inline constexpr std::string_view kUntrustedAllowedProtocols = "file:git:http:https:ssh:ftp:ftps";

// The value of the credential slot. Never logged or serialised.
struct GitCredential {
    std::string web_base;  // GitHub's web base at load time
    std::string token;
};

// The stored token bound to the web base; none when there is no token or the store fails.
std::optional<GitCredential> load_git_credential(GitHubState& github);
// Replaces the process-wide slot's content.
void set_git_credential(std::optional<GitCredential> value);

// The slot's web base without trailing "/" and then exactly one "/".
std::string credential_prefix(std::string_view web_base);
// The inline helper that answers `get` with one block read from fd 9.
std::string credential_helper_text();
// 16 copies of "username=x-access-token\npassword=<token>\n".
std::string credential_secret(std::string_view token);
// The pattern of HTTP keys that, set in the repository's own configuration, stop the hand-over.
inline constexpr std::string_view kCredentialProbePattern =
    "^(http\\.(.+\\.)?(sslverify|sslcainfo|sslcapath|sslcert|sslkey|sslbackend|proxy|curloptresolve|extraheader|"
    "cookiefile|followredirects)|remote\\..+\\.proxy)$";

// A command without arguments for a network run in the repository's root: 300-second time-out,
// the hand-over when every check passes, and the protocol list in an untrusted repository.
// `remote` none stands for all remotes; `push_urls` checks push URLs instead of fetch URLs.
Result<GitCommand> run_git_network(const Repository& repository, const std::optional<std::string>& remote,
                                   bool push_urls);

// Whether the hooks folder git would use holds anything that is not a ".sample" file or a folder.
Result<bool> has_active_hooks(const std::filesystem::path& root);

// The plain-language error of a failed network run; `headline` when nothing is recognised.
AppError classify_git_network_error(const GitOutput& output, std::string_view headline);

// OperationFailed with the message only.
AppError remote_error(std::string message);
// The error with one more recovery sentence.
AppError remote_error_with_hint(AppError error, std::string hint);
// OperationFailed with the redacted text as detail.
AppError remote_error_with_detail(std::string_view text, std::string message);

}  // namespace tsl
