/*
 * Creates a GitHub repository for a local one that has no remote, then adds origin and makes the
 * first push. The body refreshes the credential slot before the operation starts, because the push
 * at the end takes the token from there, while the creation request uses a token read directly
 * from the store. Local checks come first, so a refusal there leaves nothing behind on GitHub.
 * After the creation nothing is rolled back: later errors leave the new repository, and after a
 * failed push also origin, in place.
 */
#include "remote/publish.hpp"

#include <fmt/format.h>

#include "git/exec.hpp"
#include "base/json_reader.hpp"
#include "operations/runner.hpp"
#include "remote/github.hpp"
#include "remote/network.hpp"
#include "remote/push.hpp"
#include "remote/remotes.hpp"
#include "repository/state.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

// The explicit ranges make the answer independent of the locale, and bytes of non-ASCII letters
// are refused.
bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Returns the message for the first rule broken. "my repo" fails at the space and ".." as
// reserved, while "my.repo-2" passes. The size is counted in bytes, which equals characters for
// the ASCII names that get through.
Result<void> check_repository_name(std::string_view name) {
    if (name.empty()) return fail(ErrorKind::InvalidInput, "Enter a name.");
    if (name.size() > 100) return fail(ErrorKind::InvalidInput, "The name can be at most 100 characters.");
    if (name == "." || name == "..") return fail(ErrorKind::InvalidInput, "That name is reserved.");
    for (char c : name) {
        if (!is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') {
            return fail(ErrorKind::InvalidInput, "Use only letters, digits, dots, hyphens and underscores.");
        }
    }
    return {};
}

// The name becomes part of the request path, so refusing everything but letters, digits and
// hyphens also keeps "/" and "?" from changing which address is called.
bool is_valid_organization(std::string_view organization) {
    if (organization.empty()) return false;
    for (char c : organization) {
        if (!is_ascii_alnum(c) && c != '-') return false;
    }
    return true;
}

// GitHub's answer to a creation: full_name, html_url and clone_url.
Result<PublishResult> read_creation_answer(std::string_view body) {
    // By now GitHub has already created the repository, so an error from here on does not mean
    // that nothing happened.
    auto value = TRY(decode_github_json(body));
    if (!value.is_object()) return fail(github_read_error("Failed to read JSON: expected an object"));
    PublishResult result;
    // Pairs each JSON key with the member it fills; the error names the first key, in this order,
    // that is missing or not a string.
    for (auto [name, field] : {std::pair{"full_name", &result.full_name}, std::pair{"html_url", &result.html_url},
                               std::pair{"clone_url", &result.clone_url}}) {
        auto found = value.find(name);
        if (found == value.end() || !found->is_string()) {
            return fail(github_read_error(fmt::format("Failed to read JSON: missing or invalid field `{}`", name)));
        }
        *field = found->get<std::string>();
    }
    return result;
}

AppError creation_refused(GitHubState& github, const GitHubSendFailure& failure, std::string_view name) {
    // Without an answer there is no status to interpret, so the general handler decides, as it
    // does for statuses other than 403 and 422.
    if (!failure.answer) return check_github_response(github, failure);
    const auto& answer = *failure.answer;
    if (answer.status == 403) {
        return with_detail(make_error(ErrorKind::OperationFailed, "GitHub did not allow creating the repository there.",
                                      {"The organization may restrict third-party apps or repository creation. An owner "
                                       "can approve Tessellary in the organization's settings."}),
                           github_error_message(answer.status, answer.body));
    }
    if (answer.status == 422) {
        // The raw body is searched, so the phrase is found wherever in the JSON GitHub puts it.
        if (answer.body.find("already exists") != std::string::npos) {
            return make_error(ErrorKind::OperationFailed, fmt::format("A repository named {} already exists there.", name),
                              {"Choose another name."});
        }
        return with_detail(make_error(ErrorKind::OperationFailed, "GitHub did not accept the repository."),
                           fmt::format("{} {}", github_error_message(answer.status, answer.body), answer.body));
    }
    return check_github_response(github, failure);
}

}  // namespace

Result<PublishResult> publish_repository_body(AppState& state, std::string_view repository_id, const PublishRequest& request) {
    // Has to come before the operation: push_branch gets no token passed to it and depends on the
    // slot.
    set_git_credential(load_git_credential(state.github));
    return run_operation(state, repository_id,
                         {.kind = "publish", .summary = fmt::format("Published to GitHub as {}", request.name)},
                         [&](const Repository& repository) { return publish_to_github(state.github, request, repository); });
}

Result<PublishResult> publish_to_github(GitHubState& github, const PublishRequest& request, const Repository& repository) {
    const auto& root = repository.root;
    if (!TRY(list_remotes_with_urls(root)).empty()) {
        return fail(remote_error("This repository already has a remote, so it is already published somewhere."));
    }
    auto head = TRY(resolve_head(root));
    // A detached HEAD has a commit but no branch, and a fresh repository has a branch but no
    // commit. Neither gives the push something to send under a name.
    if (!head.branch || !head.commit) {
        return fail(remote_error("Switch to a branch with at least one commit before publishing."));
    }
    const std::string branch = head.branch->short_name;
    TRY(check_repository_name(request.name));
    if (request.organization && !is_valid_organization(*request.organization)) {
        return fail(ErrorKind::InvalidInput, "That is not a valid organization.");
    }
    // For the organisation "acme" the path is "/orgs/acme/repos"; the check above must have passed
    // before the name is inserted.
    const std::string path = request.organization ? fmt::format("/orgs/{}/repos", *request.organization) : "/user/repos";
    auto token = TRY(require_github_token(*github.token_store));

    // With auto_init off GitHub makes no first commit, so the push meets an empty repository and
    // cannot be rejected for unrelated history.
    nlohmann::ordered_json body{{"auto_init", false},
                                {"description", std::string(trim_unicode_whitespace(request.description))},
                                {"name", request.name},
                                {"private", request.is_private}};
    auto sent = send_github_request(with_json_body(github_request(github, "POST", path, token), body));
    if (!sent) return fail(creation_refused(github, sent.error(), request.name));
    auto created = TRY(read_creation_answer(sent->body));

    // The address comes from the network and is about to be stored as a remote, so it must lie
    // under the web base. "::" is git's syntax for choosing a remote helper, as in "ext::command",
    // and is refused even there.
    if (!created.clone_url.starts_with(github.web_prefix) || created.clone_url.find("::") != std::string::npos) {
        return fail(with_detail(make_error(ErrorKind::Internal, "GitHub returned an unexpected repository address."),
                                created.clone_url));
    }
    // The push names origin, so the remote must exist first. Once it does, publishing again is
    // refused by the check for remotes at the top, and a failed push has to be repeated as an
    // ordinary one.
    TRY(add_origin_remote(root, created.clone_url));
    auto pushed = push_branch(repository, PushTarget{"origin", branch});
    if (!pushed) return fail(publish_push_failed_error(created.full_name, branch, pushed.error()));
    return created;
}

Result<void> add_origin_remote(const std::filesystem::path& root, std::string_view url) {
    // A leading "-" could be read as an option and "::" would select a remote helper. The "--" in
    // the command below guards the first case a second time.
    if (!url.empty() && (url.starts_with('-') || url.find("::") != std::string_view::npos)) {
        return fail(ErrorKind::InvalidInput, "That remote cannot be added.");
    }
    for (const auto& remote : TRY(list_remotes_with_urls(root))) {
        if (remote.name == "origin") return fail(remote_error("A remote named origin already exists."));
    }
    TRY(run_git_checked(GitCommand::in(root).args_from({"remote", "add", "--", "origin", url})));
    return {};
}

AppError publish_push_failed_error(std::string_view full_name, std::string_view branch, const AppError& push_error) {
    AppError error = make_error(ErrorKind::OperationFailed,
                                fmt::format("{} was created on GitHub, but pushing {} failed.", full_name, branch),
                                {"The remote origin is set up; fix the problem above and click Push."});
    // Prefers git's own text from the push and falls back to the message when there is no detail.
    return with_detail(std::move(error), push_error.detail.value_or(push_error.message));
}

// Checks only the JSON shape and reports the first problem found; the rules for names and
// organisations are applied later, in publish_to_github.
ArgResult<PublishRequest> read_publish_request(const CommandArgs& args, std::string_view key) {
    auto value = TRY_ARG(args.value(key));
    const auto invalid = [&](std::string description) { return std::unexpected(args.invalid(key, description)); };
    if (!value.is_object()) return invalid(invalid_type_text(value, "struct PublishRequest"));
    PublishRequest request;
    // The pointer refers into value and is valid only as long as it lives. Null means that the key
    // is absent, which differs from a key holding JSON null.
    const auto member = [&](const char* name) -> const nlohmann::json* {
        auto found = value.find(name);
        return found == value.end() ? nullptr : &*found;
    };
    for (const char* name : {"name", "description"}) {
        const auto* found = member(name);
        if (!found) return invalid(missing_field_text(name));
        auto text = read_json_string(*found);
        if (!text) return invalid(text.error());
        (std::string_view(name) == "name" ? request.name : request.description) = std::move(*text);
    }
    // The flag is required: falling back to the struct's default of false would silently publish
    // publicly.
    const auto* is_private = member("private");
    if (!is_private) return invalid(missing_field_text("private"));
    auto flag = read_json_bool(*is_private);
    if (!flag) return invalid(flag.error());
    request.is_private = *flag;
    // An absent key and an explicit null both leave the organisation unset, which selects the
    // user's own account.
    if (const auto* organization = member("organization"); organization && !organization->is_null()) {
        auto text = read_json_string(*organization);
        if (!text) return invalid(text.error());
        request.organization = std::move(*text);
    }
    return request;
}

nlohmann::ordered_json publish_result_to_json(const PublishResult& result) {
    return {{"fullName", result.full_name}, {"htmlUrl", result.html_url}, {"cloneUrl", result.clone_url}};
}

}  // namespace tsl
