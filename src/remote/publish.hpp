// Publishing a local repository without remotes to a new GitHub repository: every check that needs
// no network first, then the creation request, the remote `origin` and the first push with
// upstream tracking. Runs as one operation of the runner without a checkpoint. A repository that
// GitHub created stays there whatever fails afterwards; the error then says what is left to do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/command_args.hpp"
#include "base/error.hpp"
#include "core/repository.hpp"

namespace tsl {

struct PublishRequest {
    std::string name;
    std::string description;
    bool is_private = false;
    std::optional<std::string> organization;  // none: the signed-in user's own account
};

struct PublishResult {
    std::string full_name;
    std::string html_url;
    std::string clone_url;
};

Result<PublishResult> publish_repository_body(AppState& state, std::string_view repository_id, const PublishRequest& request);
Result<PublishResult> publish_to_github(GitHubState& github, const PublishRequest& request, const Repository& repository);
// `git remote add -- origin <url>` after refusing odd URLs and an existing origin.
Result<void> add_origin_remote(const std::filesystem::path& root, std::string_view url);
AppError publish_push_failed_error(std::string_view full_name, std::string_view branch, const AppError& push_error);

// The `request` argument: {name, description, private, organization?}.
ArgResult<PublishRequest> read_publish_request(const CommandArgs& args, std::string_view key);
// {"fullName", "htmlUrl", "cloneUrl"}
nlohmann::ordered_json publish_result_to_json(const PublishResult& result);

}  // namespace tsl
