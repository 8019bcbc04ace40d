/*
 * Searches commits with up to three lookups, by id, message and author, and merges them in that
 * order. The ref tips are the starting points of the text searches, while an id is looked up
 * directly and so can be found even when no ref reaches it. Merger carries the shared state: the
 * first occurrence of a commit keeps its place.
 */
#include "repository/search.hpp"

#include <unordered_set>

#include "git/exec.hpp"
#include "repository/refs.hpp"
#include "repository/registry.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

using Json = nlohmann::ordered_json;

// The number of Unicode scalar values, or none when the text holds a NUL character.
std::optional<std::size_t> count_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        auto c = decode_utf8_at(text, i, len);
        // A NUL cannot be passed inside a process argument, so such text is refused. Bytes that do
        // not decode still count as a character.
        if (c && *c == 0) return std::nullopt;
        ++count;
        i += len;
    }
    return count;
}

GitCommand log_search(const Repository& repo, std::string option, const std::string& revisions) {
    GitCommand command = GitCommand::in(repo.root);
    for (std::string_view a : {"log", "--stdin", "--topo-order", "-z"}) command.args.emplace_back(a);
    command.args.emplace_back(kLogFormatArg);
    // The limit must stay one above kMaxSearchResults: the extra commit is how Merger::add learns
    // that more exist.
    for (std::string_view a : {"--regexp-ignore-case", "--fixed-strings", "--max-count=501"}) {
        command.args.emplace_back(a);
    }
    command.args.push_back(std::move(option));
    // Revisions travel on standard input because a repository with many refs could exceed the
    // command line limit.
    command.stdin_bytes = revisions;
    command.timeout = kSearchTimeout;
    return command;
}

struct Merger {
    CommitSearchResult result;
    std::unordered_set<std::string> seen;

    void add(std::vector<CommitSummary> commits, std::size_t cap) {
        // With a cap of 500, a list of 501 sets the flag and loses its last commit, while exactly
        // 500 sets nothing.
        if (commits.size() > cap) {
            result.truncated = true;
            commits.resize(cap);
        }
        for (auto& c : commits) {
            // insert copies the id before the commit is moved away.
            if (seen.insert(c.id).second) result.commits.push_back(std::move(c));
        }
    }
};

}  // namespace

nlohmann::ordered_json commit_search_to_json(CommitSearchResult result) {
    Json out(nlohmann::detail::value_t::object);
    out["commits"] = commit_summaries_to_json(std::move(result.commits));
    out["truncated"] = result.truncated;
    return out;
}

Result<CommitSearchResult> search_commits(AppState& state, std::string_view repository_id, std::string_view raw_text) {
    Repository repo = TRY(resolve_repository(state, repository_id));
    auto revisions = TRY(list_ref_tips(repo.root));

    const std::string text(trim_unicode_whitespace(raw_text));
    auto characters = count_characters(text);
    // The limit counts characters, not bytes, so 256 two-byte letters (512 bytes) pass.
    if (!characters || *characters < 1 || *characters > kMaxSearchText) {
        return fail(ErrorKind::InvalidInput, "Enter between 1 and 256 characters to search.");
    }
    const ShallowSet shallow = read_shallow_commits(repo.common_dir);
    Merger merger;

    if (text.size() >= 4 && text.size() <= 64 && is_hex(text)) {
        // A nonzero status only means no such commit, hence the unchecked run. The suffix peels an
        // annotated tag to its commit and rejects trees and blobs.
        auto lookup = TRY(run_git(GitCommand::in(repo.root).args_from({"rev-parse", "--verify", "--quiet"}).arg(text + "^{commit}")));
        if (lookup.status == 0) {
            GitCommand show = GitCommand::in(repo.root);
            for (std::string_view a : {"log", "-1", "-z"}) show.args.emplace_back(a);
            show.args.emplace_back(kLogFormatArg);
            show.args.push_back(output_text(lookup.stdout_bytes));
            show.args.emplace_back("--");
            auto found = TRY(run_git_checked(std::move(show)));
            merger.add(parse_log_output(found.stdout_bytes, shallow), kMaxSearchResults);
        }
    }

    if (!revisions.empty()) {
        const std::string input = TRY(start_revisions_input(revisions));
        // Two runs are needed because git combines --grep and --author with AND. Joining the text
        // with "=" keeps a leading dash from being read as an option.
        for (std::string option : {"--grep=" + text, "--author=" + text}) {
            auto output = TRY(run_git_checked(log_search(repo, std::move(option), input)));
            merger.add(parse_log_output(output.stdout_bytes, shallow), kMaxSearchResults);
        }
    }

    // Each list is capped alone, so the merge can reach 1 + 500 + 500 = 1001 commits and is cut
    // again.
    if (merger.result.commits.size() > kMaxSearchResults) {
        merger.result.commits.resize(kMaxSearchResults);
        merger.result.truncated = true;
    }
    return std::move(merger.result);
}

}  // namespace tsl
