// The paged commit history. list_commits serves every commit reachable from HEAD, the branches,
// remote-tracking branches and tags in git's topological order, a page at a time, from one
// long-running `git log` child per repository (a listing in AppState::history_listings, at most
// kMaxHistoryListings). The page's cursor "<listing id>:<position>" continues the listing; a new
// listing of the same repository, eviction or forgetting the repository makes old cursors stale.
// A listing owns its git: dropping it kills and reaps the process group. Also offers the log
// record parser and the shallow set that commit search reuses.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "git/exec.hpp"
#include "core/repository.hpp"

namespace tsl {

struct AppState;

inline constexpr std::size_t kMaxHistoryListings = 4;
inline constexpr std::size_t kDefaultHistoryPage = 1000;
inline constexpr std::size_t kMaxHistoryPage = 5000;
inline constexpr std::size_t kHistoryReadBuffer = 262'144;
inline constexpr std::size_t kHistoryStderrLimit = 65'536;
// Records a listing's reader parses ahead before it waits for the page calls (two largest pages).
inline constexpr std::size_t kHistoryReadAhead = 2 * kMaxHistoryPage;
// The pipe of git's standard output is widened to this, so git rarely waits for the reader.
inline constexpr int kHistoryPipeSize = 1 << 20;
// The largest `shallow` file read: one line of 41 or 65 bytes per grafted commit.
inline constexpr std::size_t kShallowFileLimit = 64u << 20;

// The log format of history and search: seven NUL-ended fields per commit with `-z`.
inline constexpr std::string_view kLogFormatArg = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%ct%x00%s";

struct CommitSummary {
    std::string id;
    std::vector<std::string> parents;  // in git's order; empty for a root commit
    std::string author_name;
    std::string author_email;
    std::int64_t author_time = 0;     // seconds since the epoch; 0 when git's field is no number
    std::int64_t committer_time = 0;
    std::string subject;
    bool is_shallow_boundary = false;  // listed in the repository's `shallow` file
};

using ShallowSet = std::unordered_set<std::string>;

nlohmann::ordered_json commit_summary_to_json(const CommitSummary& commit);
// The records as a JSON list, moving their texts (the list is left empty).
nlohmann::ordered_json commit_summaries_to_json(std::vector<CommitSummary>&& commits);

// The bytes of the file `shallow` of a common directory, read safely (a regular file of at most
// kShallowFileLimit bytes, no link followed); nothing when it is missing or not such a file.
std::optional<std::string> read_shallow_file(const std::filesystem::path& common_dir);
// The ids in the file `shallow` of the folder; empty when missing, unreadable or not UTF-8.
ShallowSet read_shallow_commits(const std::filesystem::path& folder);

// Every id followed by a line feed, for `git log --stdin`; InvalidInput "Invalid object id." when
// one is not a full object id.
Result<std::string> start_revisions_input(const std::vector<std::string>& ids);

// The pieces of the text between runs of Unicode White_Space (a parent list).
std::vector<std::string> split_at_white_space(std::string_view text);

// A time field of git's output: trimmed, a signed 64-bit decimal with an optional sign; 0 for
// anything else.
std::int64_t parse_time_field(std::string_view field);

// One record from its seven fields (without their NUL bytes).
CommitSummary parse_log_record(const std::array<std::string_view, 7>& fields, const ShallowSet& shallow);

// Every complete record of a whole `-z` log output, in order.
std::vector<CommitSummary> parse_log_output(std::string_view output, const ShallowSet& shallow);

// The running reader of one listing: git's child, a reader thread that parses git's output ahead
// of the page calls into a bounded queue of records (at most about kHistoryReadAhead), the first
// kHistoryStderrLimit bytes of its error output (collected by a thread), and the position. A page
// call only takes what the reader has ready; dropping the stream kills git, which ends the reader.
class HistoryStream {
public:
    HistoryStream() = default;
    HistoryStream(const HistoryStream&) = delete;
    HistoryStream& operator=(const HistoryStream&) = delete;
    ~HistoryStream();  // kills and reaps a git still running, then joins its reader

    std::uint64_t position() const { return position_; }
    bool finished() const { return finished_; }
    pid_t child_pid() const { return child_.pid(); }  // -1 when no child is held
    std::size_t records_ready() const;                // parsed ahead and not yet handed out

    friend Result<std::unique_ptr<HistoryStream>> start_history_reader(const Repository& repo,
                                                                       const std::vector<std::string>& revisions);
    friend Result<std::vector<CommitSummary>> read_history_page(HistoryStream& stream, std::size_t limit);
    friend Result<void> wait_history_reader(HistoryStream& stream);
    friend std::string captured_stderr_text(const HistoryStream& stream);

    struct ErrorBuffer {
        std::mutex mutex;
        std::string bytes;
    };
    struct ReadAhead;  // the queue shared with the reader thread

private:
    Result<void> spawn();
    void release_child();
    void stop_reader();
    struct Taken {
        std::size_t count = 0;
        bool more = false;   // records or output follow
        bool ended = false;  // git's output ended cleanly and nothing is left
        std::optional<AppError> error;  // the reader failed before `count` records
    };
    Taken take_records(std::size_t count, std::vector<CommitSummary>* page);

    std::filesystem::path root_;
    std::string revisions_input_;
    GitProcess child_;
    bool has_child_ = false;
    std::shared_ptr<ReadAhead> ahead_;
    std::thread reader_;
    std::shared_ptr<ErrorBuffer> stderr_;
    std::thread collector_;
    ShallowSet shallow_;
    std::uint64_t position_ = 0;
    bool finished_ = false;
    bool needs_restart_ = false;  // a page failed: the next read starts git again at `position_`
};

// Starts `git log --stdin --topo-order` on the revisions (none: a finished stream, no git).
Result<std::unique_ptr<HistoryStream>> start_history_reader(const Repository& repo,
                                                            const std::vector<std::string>& revisions);

// Up to `limit` records in git's order; advances the position; finishes the stream at the end of
// git's output. A failed page changes nothing: the position stays and the next call retries it
// (with a fresh git when the old one is gone).
Result<std::vector<CommitSummary>> read_history_page(HistoryStream& stream, std::size_t limit);

// Ends the output, waits for git and judges its exit status.
Result<void> wait_history_reader(HistoryStream& stream);

// The captured error output as trimmed text (lossy UTF-8).
std::string captured_stderr_text(const HistoryStream& stream);

// One entry of AppState::history_listings. The mutex is held for a whole page read; it is taken
// before the table's mutex, never after.
struct HistorySession {
    std::string id;             // 32 lowercase hexadecimal digits
    std::string repository_id;
    std::mutex mutex;
    std::unique_ptr<HistoryStream> stream;
};

struct CommitPage {
    std::vector<CommitSummary> commits;
    std::optional<std::string> next_cursor;  // none when the listing has ended
};

nlohmann::ordered_json commit_page_to_json(CommitPage page);
// The same value's JSON text, written directly (what list_commits answers).
std::string commit_page_json_text(const CommitPage& page);

// The page size list_commits uses for a requested limit.
std::size_t history_page_size(std::optional<std::uint64_t> limit);

// The IPC body: a new listing without a cursor, else the next page of the cursor's listing.
Result<CommitPage> list_commits(AppState& state, std::string_view repository_id,
                                const std::optional<std::string>& cursor, std::optional<std::uint64_t> limit);

// Removes (and so stops) every listing of the repository; forget_repository calls it.
void drop_history_listings(AppState& state, std::string_view repository_id);

}  // namespace tsl
