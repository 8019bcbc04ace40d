#include "operations/commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "git/exec.hpp"
#include "operations/runner.hpp"
#include "repository/registry.hpp"
#include "repository/state.hpp"
#include "repository/trust.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

constexpr std::string_view kCommitNotCreated = "The commit was not created.";

// The commit message in a file only this user can read, removed when the object goes. git reads
// it with --file; an argument could not carry a long message, and standard input carries paths.
class MessageFile {
public:
    static Result<MessageFile> write(std::string_view message) {
        // git runs in the repository, so the name must not depend on this process's folder.
        const char* tmp = std::getenv("TMPDIR");
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::absolute(tmp && *tmp ? tmp : "/tmp", ec);
        if (ec) folder = "/tmp";
        std::string pattern = (folder / "tessellary-message-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return fail(io_error(std::string(kCommitNotCreated), errno));
        MessageFile file(pattern);
        // An argument ends at its first NUL byte; the file holds what that argument would have.
        std::string_view text = message.substr(0, message.find('\0'));
        int error = fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
        while (error == 0 && !text.empty()) {
            const ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) return fail(io_error(std::string(kCommitNotCreated), error));
        return file;
    }

    MessageFile(MessageFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    MessageFile& operator=(MessageFile&&) = delete;
    ~MessageFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    explicit MessageFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Result<CommitResult> commit_work(const Repository& repository, const std::string& message, bool amend,
                                 const std::vector<RepoPath>& paths) {
    if (repository.is_bare) {
        return fail(ErrorKind::Unsupported, "A bare repository has no working tree to commit from.");
    }
    if (is_blank(message)) return fail(ErrorKind::InvalidInput, "The commit message is empty.");
    if (paths.empty() && !amend) return fail(ErrorKind::InvalidInput, "Choose at least one file to commit.");
    const ResolvedHead head_before = TRY(resolve_head(repository.root));
    const std::optional<std::string> previous = head_before.commit;
    if (amend && !previous) return fail(ErrorKind::InvalidInput, "There is no commit to amend yet.");
    // A bisect does not make a commit take the whole index: like no stopped operation, only the
    // chosen files are committed.
    auto in_progress = operation_in_progress(repository.git_dir);
    if (in_progress == InProgressOperation::Bisect) in_progress.reset();
    if (!paths.empty()) TRY(stage_repo_paths(repository, paths));

    const MessageFile message_file = TRY(MessageFile::write(message));
    GitCommand command =
        GitCommand::in(repository.root).args_from({"commit", "--quiet", "--cleanup=whitespace"}).arg("--file=" + message_file.path());
    if (amend) command.arg("--amend");
    if (!in_progress) {
        command.arg("--only");
        if (!paths.empty()) {
            command.arg("--pathspec-from-file=-").arg("--pathspec-file-nul");
            command.stdin_bytes = TRY(nul_joined_paths(paths));
        }
    }
    // When nothing is left to commit git prints a status, which would look into submodule working
    // trees and run filters from their own configuration; only their recorded commits matter here.
    command.with_env("GIT_CONFIG_COUNT", "1")
        .with_env("GIT_CONFIG_KEY_0", "diff.ignoreSubmodules")
        .with_env("GIT_CONFIG_VALUE_0", "dirty");
    command.accepted_codes = {0, 1};

    auto run = run_git_checked(std::move(command));
    if (!run) return fail(commit_error(std::move(run).error()));
    if (run->status == 1) {
        const std::string out = output_text_trimmed(run->stdout_bytes);
        const std::string err{trim_unicode_whitespace(lossy_utf8(run->stderr_bytes))};
        if (contains(out, "nothing to commit") || contains(out, "no changes added to commit") ||
            contains(err, "nothing to commit") || contains(err, "No changes")) {
            return fail(ErrorKind::OperationFailed, "The chosen files have no changes to commit.");
        }
        return fail(with_detail(make_error(ErrorKind::OperationFailed, std::string(kCommitNotCreated)),
                                err.empty() ? out : err));
    }
    const ResolvedHead head_after = TRY(resolve_head(repository.root));
    if (!head_after.commit) return fail(head_commit_after_commit());
    return CommitResult{*head_after.commit, amend ? previous : std::nullopt};
}

// The chosen paths split into those still in the working tree and those gone from it (the old
// side of a rename, a deleted file), each as raw bytes.
struct ChosenPaths {
    std::vector<std::string> present;
    std::vector<std::string> gone;
};

Result<ChosenPaths> split_by_presence(const std::filesystem::path& root, const std::vector<RepoPath>& paths) {
    if (paths.empty()) return fail(ErrorKind::InvalidInput, "No files were given.");
    ChosenPaths chosen;
    for (const auto& path : paths) {
        std::string bytes = TRY(repo_path_bytes(path));
        struct stat info {};
        const bool present = ::lstat((root / bytes).c_str(), &info) == 0;
        (present ? chosen.present : chosen.gone).push_back(std::move(bytes));
    }
    return chosen;
}

std::string nul_joined(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& path : paths) {
        joined += path;
        joined.push_back('\0');
    }
    return joined;
}

// The paths whose removal from HEAD the index records (none on an unborn branch).
Result<std::set<std::string>> staged_removals(const std::filesystem::path& root) {
    std::set<std::string> removed;
    if (!TRY(resolve_commit(root, "HEAD"))) return removed;
    auto out = TRY(run_git_checked(GitCommand::in(root).args_from(
        {"diff-index", "--cached", "--no-renames", "--name-only", "--diff-filter=D", "-z", "HEAD", "--"})));
    std::string_view rest = out.stdout_bytes;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        if (end > 0) removed.emplace(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return removed;
}

// `git add` with the NUL-joined paths on standard input; git's unclassified failure reads as
// "The files were not staged.".
Result<void> run_add(const Repository& repository, std::string paths) {
    GitCommand command =
        GitCommand::in(repository.root).args_from({"add", "--pathspec-from-file=-", "--pathspec-file-nul"});
    command.stdin_bytes = std::move(paths);
    auto run = run_git_checked(std::move(command));
    if (run) return {};
    AppError error = std::move(run).error();
    if (error.kind == ErrorKind::GitFailed && error.message == "Git reported an error.") {
        error.kind = ErrorKind::OperationFailed;
        error.message = "The files were not staged.";
    }
    return fail(std::move(error));
}

}  // namespace

nlohmann::ordered_json commit_result_to_json(const CommitResult& result) {
    nlohmann::ordered_json out;
    out["id"] = result.id;
    out["replaced"] = result.replaced ? nlohmann::ordered_json(*result.replaced) : nlohmann::ordered_json(nullptr);
    return out;
}

std::string commit_summary(std::string_view message) {
    std::string_view line = trim_unicode_whitespace(message);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_whitespace(line);
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < line.size() && count < kSummaryLength; ++count) {
        std::size_t length = 1;
        decode_utf8_at(line, pos, length);
        pos += length;
    }
    std::string summary = lossy_utf8(line.substr(0, pos));
    if (pos < line.size()) summary += "\u2026";
    return summary;
}

Result<std::string> nul_joined_paths(const std::vector<RepoPath>& paths) {
    if (paths.empty()) return fail(ErrorKind::InvalidInput, "No files were given.");
    std::string joined;
    for (const auto& path : paths) {
        joined += TRY(repo_path_bytes(path));
        joined.push_back('\0');
    }
    return joined;
}

Result<void> stage_repo_paths(const Repository& repository, const std::vector<RepoPath>& paths) {
    if (repository.is_bare) {
        return fail(ErrorKind::Unsupported, "A bare repository has no working tree to stage from.");
    }
    auto chosen = TRY(split_by_presence(repository.root, paths));
    // `git add` stages the removal of a path gone from the working tree, but refuses one that the
    // index has no entry for either. When the index already records its removal (the old side of
    // a rename made with `git mv`) such a path is left out; one that was never there goes on to
    // `git add`, which says so in its own words.
    if (!chosen.gone.empty()) {
        const auto removed = TRY(staged_removals(repository.root));
        for (auto& path : chosen.gone) {
            if (!removed.contains(path)) chosen.present.push_back(std::move(path));
        }
    }
    if (chosen.present.empty()) return {};
    return run_add(repository, nul_joined(chosen.present));
}

AppError commit_error(AppError error) {
    if (error.kind == ErrorKind::GitFailed && error.message == "Git reported an error.") {
        error.kind = ErrorKind::OperationFailed;
        error.message = std::string(kCommitNotCreated);
    }
    return error;
}

AppError head_commit_after_commit() {
    return make_error(ErrorKind::Internal, "HEAD does not point at a commit after committing.");
}

Result<void> stage_paths_body(AppState& state, std::string_view repository_id, const std::vector<RepoPath>& paths) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    RepositoryLock lock = repository_lock(state, repository.common_dir);
    TRY(require_trust(repository));
    return stage_repo_paths(repository, paths);
}

Result<CommitResult> commit_files_body(AppState& state, std::string_view repository_id, const std::string& message,
                                       bool amend, const std::vector<RepoPath>& paths) {
    OperationParams params;
    params.kind = amend ? "amend" : "commit";
    params.summary = (amend ? "Amended the last commit: " : "Committed: ") + commit_summary(message);
    if (amend) params.checkpoint = CheckpointTarget::current_head();
    return run_operation(state, repository_id, params, [&](const Repository& repository) {
        return commit_work(repository, message, amend, paths);
    });
}

}  // namespace tsl
