/*
 * Serves commit history in pages from one `git log` per listing, kept running between page
 * requests. A listing starts from the repository's ref tips; a later call finds it again by its
 * cursor and takes the next records from the same stream. Around each git, one thread writes the
 * revisions to its input, one parses its output into a bounded queue, and one collects its error
 * output. The queue has its own mutex, a listing's mutex lets one page be read at a time, and the
 * table of listings has its own lock, which may be taken while a listing's mutex is held but not
 * the other way round. After a failed page the next read starts a fresh git and skips the records
 * already handed out.
 */
#include "repository/history.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <system_error>
#include <type_traits>

#include "core/app_state.hpp"
#include "base/ids.hpp"
#include "base/json_writer.hpp"
#include "base/safe_files.hpp"
#include "repository/object_id.hpp"
#include "repository/refs.hpp"
#include "repository/registry.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

using Json = nlohmann::ordered_json;

// The one answer for a malformed cursor, a listing no longer in the table, a position that has
// moved on, and a restarted git that yields fewer records than were already handed out.
AppError stale_cursor() {
    return make_error(ErrorKind::StaleCursor, "This history view is out of date and needs to be reloaded.");
}

bool is_ascii(std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Text of a field: plain ASCII (nearly every field) is copied as it is.
std::string field_text(std::string_view bytes) { return is_ascii(bytes) ? std::string(bytes) : lossy_utf8(bytes); }

// Accepts one leading sign: "+12" gives 12 and "-12" gives -12. Text that does not parse, or a
// value outside the 64-bit range, gives 0, so a damaged number never fails a whole record.
std::int64_t parse_signed(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_decimal(text);
    if (!magnitude) return 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The magnitude max + 1 (9223372036854775808) exists only as a negative number. It is
        // returned as the minimum directly, because casting it to a signed type and negating it
        // would overflow.
        if (*magnitude > max + 1) return 0;
        return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > max) return 0;
    return static_cast<std::int64_t>(*magnitude);
}

}  // namespace

// Runs of white space separate pieces and never produce empty ones: " a  b " gives "a" and "b",
// and blank or empty text gives no pieces. The ASCII branch gets there without decoding UTF-8.
std::vector<std::string> split_at_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    if (is_ascii(text)) {
        constexpr std::string_view blanks = " \t\n\v\f\r";  // White_Space within ASCII
        std::size_t i = text.find_first_not_of(blanks);
        while (i != std::string_view::npos) {
            std::size_t end = text.find_first_of(blanks, i);
            pieces.emplace_back(text.substr(i, end == std::string_view::npos ? end : end - i));
            i = end == std::string_view::npos ? end : text.find_first_not_of(blanks, end);
        }
        return pieces;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        auto c = decode_utf8_at(text, i, len);
        if (c && is_unicode_whitespace(*c)) {
            i += len;
            continue;
        }
        std::size_t start = i;
        while (i < text.size()) {
            c = decode_utf8_at(text, i, len);
            // Only a character that decodes to white space ends a piece; bytes that do not decode
            // stay part of it.
            if (c && is_unicode_whitespace(*c)) break;
            i += len;
        }
        pieces.emplace_back(text.substr(start, i - start));
    }
    return pieces;
}

namespace {

// A negative descriptor is passed through as -1. Close-on-exec keeps a process started meanwhile
// from inheriting a pipe end, which would hold the pipe open after its owner closed it.
int dup_cloexec(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Writes the whole text into the pipe (a closed reader is no error) and closes it.
void write_revisions(int fd, std::string text) {
    // Writing to a pipe whose reader has exited raises SIGPIPE, which by default ends the whole
    // process. With the signal blocked in this thread, write fails with EPIPE instead and the loop
    // stops.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

// The collector thread's body: keeps the first bytes of git's error output, drains the rest.
static void collect_stderr_capped(std::shared_ptr<void> buffer_owner, std::mutex* mutex, std::string* shared, int fd) {
    std::string kept;
    char chunk[8192];
    while (kept.size() < kHistoryStderrLimit) {
        // Asking for no more than the remaining room keeps `kept` from ever growing past
        // kHistoryStderrLimit.
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kHistoryStderrLimit - kept.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        kept.append(chunk, static_cast<std::size_t>(n));
    }
    {
        // The text becomes visible to other threads here, before the draining below. `mutex` and
        // `shared` are plain pointers into the buffer that `buffer_owner` keeps alive, because
        // this thread may be detached and outlive the stream.
        std::lock_guard lock(*mutex);
        *shared = std::move(kept);
    }
    // Reading goes on after the cap because a git that keeps writing errors would block on a full
    // pipe and never finish its output.
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(fd);
    buffer_owner.reset();
}

std::int64_t parse_time_field(std::string_view field) {
    // The converted string is a temporary that lives until this expression ends, so a view trimmed
    // from it must not be kept any longer.
    return parse_signed(trim_unicode_whitespace(lossy_utf8(field)));
}

namespace {

// Builds the record's object member by member: much cheaper than an initializer list, which
// copies every value twice.
template <class Summary>
Json summary_json(Summary&& c) {
    // Moves the field when summary_json was given an rvalue; otherwise returns a reference, and
    // the JSON value copies from it. This lets one body serve both the copying and the consuming
    // caller.
    auto take = [](auto& field) -> decltype(auto) {
        if constexpr (std::is_rvalue_reference_v<Summary&&>) return std::move(field);
        else return field;
    };
    Json out(nlohmann::detail::value_t::object);
    // ordered_json stores an object as a vector of pairs, so the members come out in the order
    // they are added here. Appending straight to it skips the search for an equal key, so each key
    // must be added only once.
    auto& members = *out.get_ptr<Json::object_t*>();
    members.reserve(8);
    Json parents(nlohmann::detail::value_t::array);
    auto& list = *parents.get_ptr<Json::array_t*>();
    list.reserve(c.parents.size());
    for (auto& p : c.parents) list.emplace_back(take(p));
    members.emplace_back("id", take(c.id));
    members.emplace_back("parents", std::move(parents));
    members.emplace_back("authorName", take(c.author_name));
    members.emplace_back("authorEmail", take(c.author_email));
    members.emplace_back("authorTime", c.author_time);
    members.emplace_back("committerTime", c.committer_time);
    members.emplace_back("subject", take(c.subject));
    members.emplace_back("isShallowBoundary", c.is_shallow_boundary);
    return out;
}

}  // namespace

nlohmann::ordered_json commit_summary_to_json(const CommitSummary& c) { return summary_json(c); }

// Moves the strings out of the records and leaves the caller's vector empty.
nlohmann::ordered_json commit_summaries_to_json(std::vector<CommitSummary>&& commits) {
    Json list(nlohmann::detail::value_t::array);
    auto& items = *list.get_ptr<Json::array_t*>();
    items.reserve(commits.size());
    for (auto& c : commits) items.push_back(summary_json(std::move(c)));
    commits.clear();
    return list;
}

std::optional<std::string> read_shallow_file(const std::filesystem::path& common_dir) {
    return read_regular_file_below(common_dir, {"shallow"}, kShallowFileLimit, OverLimit::Refuse);
}

// A file that cannot be read or is not valid UTF-8 gives an empty set: history is still listed,
// with no commit marked as a boundary. Blank lines are skipped, and a last line without a newline
// still counts.
ShallowSet read_shallow_commits(const std::filesystem::path& folder) {
    ShallowSet set;
    const auto bytes = read_shallow_file(folder);
    if (!bytes || !is_valid_utf8(*bytes)) return set;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = trim_unicode_whitespace(rest.substr(0, nl));
        if (!line.empty()) set.emplace(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return set;
}

// Every id is checked before any git starts, because git gives lines on its standard input a
// meaning of their own: a leading "^", for instance, excludes a commit. One bad id refuses the
// whole list.
Result<std::string> start_revisions_input(const std::vector<std::string>& ids) {
    std::string text;
    // Room for ids of up to 64 digits, each with its newline.
    text.reserve(ids.size() * 65);
    for (const auto& id : ids) {
        if (!is_full_object_id(id)) return fail(invalid_object_id());
        text += id;
        text += '\n';
    }
    return text;
}

// The seven fields arrive as id, parents, author name, author email, author time, committer time
// and subject; kLogFormatArg has to ask git for them in this order. All values are copied, so the
// views may be reused once this returns.
CommitSummary parse_log_record(const std::array<std::string_view, 7>& f, const ShallowSet& shallow) {
    CommitSummary c;
    c.id = field_text(f[0]);
    c.is_shallow_boundary = !shallow.empty() && shallow.contains(c.id);
    // An empty field, as a root commit has, gives an empty list of parents.
    c.parents = split_at_white_space(field_text(f[1]));
    c.author_name = field_text(f[2]);
    c.author_email = field_text(f[3]);
    c.author_time = parse_time_field(f[4]);
    c.committer_time = parse_time_field(f[5]);
    c.subject = field_text(f[6]);
    return c;
}

// Works on output held complete in memory, so the fields are plain views into it. A record missing
// some of its fields at the end is dropped without an error: 15 NUL-ended fields give two records,
// and the fifteenth is ignored.
std::vector<CommitSummary> parse_log_output(std::string_view output, const ShallowSet& shallow) {
    std::vector<CommitSummary> commits;
    std::array<std::string_view, 7> fields;
    std::size_t filled = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t nul = output.find('\0', start);
        if (nul == std::string_view::npos) break;  // the piece after the last NUL is ignored
        fields[filled++] = output.substr(start, nul - start);
        start = nul + 1;
        if (filled == fields.size()) {
            commits.push_back(parse_log_record(fields, shallow));
            filled = 0;
        }
    }
    return commits;
}

// ---------------------------------------------------------------------------------------------
// The stream

// What the reader thread and the page calls share. The reader appends parsed records in batches
// (one per read of git's output) and waits while kHistoryReadAhead or more are ready; it ends with
// `ended` set, or with `read_errno` or `cut_short` when the output failed or stopped inside a record.
struct HistoryStream::ReadAhead {
    // Guards every other member except the condition variable.
    std::mutex mutex;
    // Used in both directions: the reader waits on it for room or a stop, the page call for
    // records or the reader's end. That is why it is signalled with notify_all.
    std::condition_variable changed;
    std::deque<std::vector<CommitSummary>> batches;
    std::size_t front_taken = 0;  // records of batches.front() already handed out
    // Equals the sizes of all queued batches less front_taken: batches of 5 and 3 with 2 taken
    // from the front leave 6.
    std::size_t ready = 0;        // records queued and not handed out
    bool done = false;            // the reader has stopped reading
    bool ended = false;           // ... at a clean end of git's output
    bool cut_short = false;       // ... at an end inside a record
    int read_errno = 0;           // ... at a failed read
    bool stop = false;            // the stream asks the reader to stop
};

namespace {

using ReadAhead = HistoryStream::ReadAhead;

// Parses NUL-ended fields into records; a field or record may span several chunks of output.
class RecordParser {
public:
    explicit RecordParser(ShallowSet shallow) : shallow_(std::move(shallow)) {}

    // Unfinished text stays in fields_ between calls: "ab" in one chunk and "c" with a NUL in the
    // next make the single field "abc". One chunk may complete several records or none.
    void feed(const char* data, std::size_t size, std::vector<CommitSummary>& out) {
        while (size > 0) {
            const void* nul = std::memchr(data, '\0', size);
            if (!nul) {
                fields_[filled_].append(data, size);
                return;
            }
            std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
            fields_[filled_].append(data, len);
            data += len + 1;
            size -= len + 1;
            if (++filled_ < fields_.size()) continue;
            std::array<std::string_view, 7> views;
            // These views point into fields_, so the record must be built from them before the
            // strings are cleared below.
            for (std::size_t f = 0; f < fields_.size(); ++f) views[f] = fields_[f];
            out.push_back(parse_log_record(views, shallow_));
            for (auto& field : fields_) field.clear();
            filled_ = 0;
        }
    }
    // Whether output stopped inside a record.
    bool inside_record() const { return filled_ > 0 || !fields_[0].empty(); }

private:
    ShallowSet shallow_;
    std::array<std::string, 7> fields_;
    // Index of the field being collected; between calls it is 0 to 6.
    std::size_t filled_ = 0;
};

void publish(ReadAhead& ahead, std::vector<CommitSummary>& batch) {
    // Empty batches are never queued; take_records relies on a positive `ready` meaning that the
    // front batch has a record to give.
    if (batch.empty()) return;
    {
        std::lock_guard lock(ahead.mutex);
        // Counted before the move, which takes the records out of `batch`.
        ahead.ready += batch.size();
        ahead.batches.push_back(std::move(batch));
    }
    ahead.changed.notify_all();
    // Gives the reader a batch that is certainly empty for its next chunk.
    batch = {};
}

// The reader thread's body: reads and parses git's output until its end, a failure, or a stop.
// Owns the descriptor and closes it.
void read_ahead(std::shared_ptr<ReadAhead> ahead, int fd, ShallowSet shallow) {
    RecordParser parser(std::move(shallow));
    auto buffer = std::make_unique<char[]>(kHistoryReadBuffer);
    std::vector<CommitSummary> batch;
    int read_errno = 0;
    bool ended = false;
    while (true) {
        {
            // The wait comes before each read, so `ready` can pass kHistoryReadAhead by the
            // records of one read. The lock is released before reading, so a page call can take
            // records while this thread is blocked on git.
            std::unique_lock lock(ahead->mutex);
            ahead->changed.wait(lock, [&] { return ahead->stop || ahead->ready < kHistoryReadAhead; });
            if (ahead->stop) break;
        }
        ssize_t n = ::read(fd, buffer.get(), kHistoryReadBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read_errno = errno;
            break;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        parser.feed(buffer.get(), static_cast<std::size_t>(n), batch);
        publish(*ahead, batch);
    }
    ::close(fd);
    {
        // Set only after the last batch was published, so whoever sees `done` with nothing ready
        // knows that no record will follow. After a stop, `done` is the only one of these results
        // that is set.
        std::lock_guard lock(ahead->mutex);
        ahead->done = true;
        ahead->read_errno = read_errno;
        // An end after three of a record's seven fields, for example, counts as cut short and not
        // as a clean end.
        ahead->cut_short = ended && parser.inside_record();
        ahead->ended = ended && !ahead->cut_short;
    }
    ahead->changed.notify_all();
}

AppError read_failure(int error) { return io_error("Could not read commit history from Git.", error); }

}  // namespace

HistoryStream::~HistoryStream() {
    // Killing the group first ends the reader's, writer's and collector's pipes, so all three end.
    child_.kill_and_reap();
    stop_reader();
    // Destroying a thread object that is still joinable would terminate the program. The collector
    // may be let go because it holds its own reference to the error buffer.
    if (collector_.joinable()) collector_.detach();
}

std::size_t HistoryStream::records_ready() const {
    // There is no queue before git is started, nor after wait_history_reader has dropped it.
    if (!ahead_) return 0;
    std::lock_guard lock(ahead_->mutex);
    return ahead_->ready;
}

// Asks the reader to stop and joins it; it is blocked at most in a read of a git already ended.
void HistoryStream::stop_reader() {
    // Makes a second call harmless, as when release_child has already joined the reader and the
    // destructor runs later.
    if (!reader_.joinable()) return;
    {
        std::lock_guard lock(ahead_->mutex);
        ahead_->stop = true;
    }
    // Wakes a reader that is waiting for room in a full queue; without it the join below would
    // never return.
    ahead_->changed.notify_all();
    reader_.join();
}

// Starts git and gives each of its three pipes to a thread. On failure the child is reaped and any
// descriptor not yet handed over is closed. Also used by read_history_page to start again after a
// failed page.
Result<void> HistoryStream::spawn() {
    auto spec = TRY(build_git_command(root_));
    // Revisions go through standard input, so their number is not bound by the system's limit on
    // argument length. With -z records end in NUL, the byte the parser splits at.
    for (std::string_view a : {"log", "--stdin", "--topo-order", "-z"}) spec.argv.emplace_back(a);
    spec.argv.emplace_back(kLogFormatArg);
    auto started = GitProcess::start(spec);
    if (!started) return fail(std::move(started).error());
    child_ = std::move(*started);
    has_child_ = true;

    // Each thread gets a duplicate that it closes itself, independent of the descriptors child_
    // owns.
    int in_fd = dup_cloexec(child_.stdin_fd());
    int err_fd = dup_cloexec(child_.stderr_fd());
    int out_fd = dup_cloexec(child_.stdout_fd());
    // Git reads revisions until the end of its input, which comes only when every write end is
    // closed. The writer's duplicate must therefore be the last one left.
    child_.close_stdin();
    auto close_all = [&] {
        for (int fd : {in_fd, err_fd, out_fd}) {
            if (fd >= 0) ::close(fd);
        }
    };
    if (in_fd < 0 || err_fd < 0 || out_fd < 0) {
        // Saved first, because the closes below may overwrite errno.
        int e = errno;
        close_all();
        release_child();
        return fail(io_error("Could not start Git.", e));
    }
    (void)::fcntl(out_fd, F_SETPIPE_SZ, kHistoryPipeSize);  // a narrower pipe only costs speed
    // New buffers for every git: a detached collector of an earlier one still holds the old buffer
    // and cannot write into this one.
    stderr_ = std::make_shared<ErrorBuffer>();
    ahead_ = std::make_shared<ReadAhead>();
    try {
        // The thread gets its own copy of the text, so the original remains for a restart. Writing
        // from here instead could block on a full pipe.
        std::thread(write_revisions, in_fd, revisions_input_).detach();
        // Marks the descriptor as the thread's own. If a later thread cannot be started, close_all
        // skips it; closing it twice could hit an unrelated file that has been given the same
        // number.
        in_fd = -1;
        collector_ = std::thread(collect_stderr_capped, std::shared_ptr<void>(stderr_), &stderr_->mutex,
                                 &stderr_->bytes, err_fd);
        err_fd = -1;
        reader_ = std::thread(read_ahead, ahead_, out_fd, shallow_);
        out_fd = -1;
    } catch (const std::system_error& e) {
        close_all();
        release_child();
        return fail(io_error_text("Could not start Git.", e.what()));
    }
    return {};
}

// Kills and reaps a child still held, joins its reader and lets its collector go.
void HistoryStream::release_child() {
    // Must come before stop_reader: the reader may be blocked in a read that returns only once
    // git's end of the pipe is closed.
    child_.kill_and_reap();
    child_ = GitProcess();
    has_child_ = false;
    stop_reader();
    if (collector_.joinable()) collector_.detach();
}

// Takes up to `count` records in order (into `page`, or dropped when it is null), waiting until
// that many and one more are ready or the reader has stopped.
HistoryStream::Taken HistoryStream::take_records(std::size_t count, std::vector<CommitSummary>* page) {
    ReadAhead& a = *ahead_;
    std::unique_lock lock(a.mutex);
    std::size_t taken = 0;
    while (taken < count) {
        a.changed.wait(lock, [&] { return a.done || a.ready > 0; });
        // Waking with nothing ready means the reader is done, so fewer than `count` records are
        // returned.
        if (a.ready == 0) break;
        auto& front = a.batches.front();
        // Kept before the batch may be moved away below; the check for a used-up batch needs the
        // original size.
        const std::size_t size = front.size();
        // With 80 of 100 records taken and an untouched batch of 50 in front, this takes 20;
        // front_taken becomes 20 and the other 30 wait for the next page.
        const std::size_t n = std::min(count - taken, size - a.front_taken);
        if (page) {
            if (a.front_taken == 0 && n == size && page->empty()) {
                *page = std::move(front);  // a whole batch: no record is moved one by one
            } else {
                auto first = front.begin() + static_cast<std::ptrdiff_t>(a.front_taken);
                page->insert(page->end(), std::make_move_iterator(first), std::make_move_iterator(first + n));
            }
        }
        a.front_taken += n;
        a.ready -= n;
        taken += n;
        if (a.front_taken == size) {
            a.batches.pop_front();
            a.front_taken = 0;
        }
        // Signalled on every round, not just at the end: when `count` is larger than the
        // read-ahead, the reader has to refill the queue while this loop waits.
        a.changed.notify_all();
    }
    // The look-ahead: after a full count, whether anything follows.
    a.changed.wait(lock, [&] { return a.done || a.ready > 0; });
    // Output cut short counts as `more`, so a page that is already full is returned as it is, and
    // the failure shows up when the next page finds nothing to take.
    Taken result{taken, a.ready > 0 || a.cut_short, a.ready == 0 && a.ended, std::nullopt};
    // A short page at a clean end passes both checks below and returns without an error.
    if (taken == count && (result.more || result.ended)) return result;
    if (a.read_errno) {
        result.error = read_failure(a.read_errno);
    } else if (a.cut_short) {
        // Released first, so the queue's mutex is not held while the error buffer's mutex is
        // taken.
        lock.unlock();
        result.error = with_detail(make_error(ErrorKind::GitFailed, "Git's commit history output ended unexpectedly."),
                                   captured_stderr_text(*this));
    }
    return result;
}

// Gives what the collector has published by now, possibly nothing. wait_history_reader joins the
// collector before calling this, so its message has the full kept text.
std::string captured_stderr_text(const HistoryStream& stream) {
    if (!stream.stderr_) return {};
    std::lock_guard lock(stream.stderr_->mutex);
    return output_text_trimmed(stream.stderr_->bytes);
}

Result<std::unique_ptr<HistoryStream>> start_history_reader(const Repository& repo,
                                                            const std::vector<std::string>& revisions) {
    auto stream = std::make_unique<HistoryStream>();
    stream->shallow_ = read_shallow_commits(repo.common_dir);
    // Without revisions there is no history: the stream is finished from the start, no git runs,
    // and the first page is empty.
    if (revisions.empty()) {
        stream->finished_ = true;
        return stream;
    }
    // Kept in the stream so that a restarted git walks from the same tips, even if the refs have
    // moved since.
    stream->revisions_input_ = TRY(start_revisions_input(revisions));
    stream->root_ = repo.root;
    TRY(stream->spawn());
    return stream;
}

Result<void> wait_history_reader(HistoryStream& s) {
    // Set even when git turns out to have failed; read_history_page clears it again in that case
    // so that the page can be retried.
    s.finished_ = true;
    if (!s.has_child_) {
        s.stop_reader();
        return {};
    }
    bool reading = false;
    if (s.ahead_) {
        std::lock_guard lock(s.ahead_->mutex);
        reading = !s.ahead_->done;
    }
    // Output not read to its end is dropped: git is stopped, as closing its pipe would.
    int status = reading ? s.child_.kill_and_reap() : s.child_.wait();
    s.has_child_ = false;
    // Git has ended by now, so the reader meets the end of its pipe or sees the stop. It is joined
    // before its queue is dropped, and the collector before its text is used in the error.
    s.stop_reader();
    s.ahead_.reset();
    if (s.collector_.joinable()) s.collector_.join();
    if (status == 0) return {};
    return fail(with_detail(make_error(ErrorKind::GitFailed, "Git could not read the commit history."),
                            captured_stderr_text(s)));
}

// Either returns a page and advances position_ by its size, or fails and leaves position_ where it
// was, so the same position can be asked for again. A finished stream gives an empty page.
Result<std::vector<CommitSummary>> read_history_page(HistoryStream& s, std::size_t limit) {
    if (s.finished_) return std::vector<CommitSummary>{};
    const std::uint64_t start = s.position_;
    if (s.needs_restart_) {
        // The git of a failed page is gone; a fresh one walks the same history up to here.
        s.release_child();
        TRY(s.spawn());
        // With 200 records already handed out, the first 200 of the new git are dropped here and
        // the page starts with the 201st.
        auto skipped = s.take_records(static_cast<std::size_t>(start), nullptr);
        if (skipped.error) return fail(std::move(*skipped.error));
        if (skipped.count < start) return fail(stale_cursor());
        // Cleared only after the skip has succeeded; a failure on the way leaves it set, and the
        // next call starts over with another git.
        s.needs_restart_ = false;
    }

    auto failed = [&](AppError error) -> Result<std::vector<CommitSummary>> {
        s.position_ = start;
        s.finished_ = false;
        s.needs_restart_ = true;
        return fail(std::move(error));
    };

    std::vector<CommitSummary> page;
    auto taken = s.take_records(limit, &page);
    if (taken.error) return failed(std::move(*taken.error));
    s.position_ += page.size();
    // A full page with nothing after it goes on to the wait below. With 50 commits and a limit of
    // 50, the stream finishes in this same call and the reader is spared an empty last page.
    if (page.size() == limit && taken.more) return page;
    auto waited = wait_history_reader(s);
    // Git's exit status is known only now; if it reports a failure, the records of this last page
    // are discarded with it.
    if (!waited) return failed(std::move(waited).error());
    return page;
}

// ---------------------------------------------------------------------------------------------
// The listing table

nlohmann::ordered_json commit_page_to_json(CommitPage page) {
    Json out(nlohmann::detail::value_t::object);
    out["commits"] = commit_summaries_to_json(std::move(page.commits));
    // The last page carries an explicit null here, not a missing member.
    out["nextCursor"] = page.next_cursor ? Json(std::move(*page.next_cursor)) : Json(nullptr);
    return out;
}

// Writes the same members in the same order as commit_page_to_json, without building a JSON tree.
// A change to either has to be made in both, summary_json included.
std::string commit_page_json_text(const CommitPage& page) {
    JsonWriter w;
    w.reserve(320 * page.commits.size() + 128);
    w.begin_object();
    w.key("commits");
    w.begin_array();
    for (const auto& c : page.commits) {
        w.begin_object();
        w.key("id");
        w.string(c.id);
        w.key("parents");
        w.begin_array();
        for (const auto& p : c.parents) w.string(p);
        w.end_array();
        w.key("authorName");
        w.string(c.author_name);
        w.key("authorEmail");
        w.string(c.author_email);
        w.key("authorTime");
        w.number(c.author_time);
        w.key("committerTime");
        w.number(c.committer_time);
        w.key("subject");
        w.string(c.subject);
        w.key("isShallowBoundary");
        w.boolean(c.is_shallow_boundary);
        w.end_object();
    }
    w.end_array();
    w.key("nextCursor");
    if (page.next_cursor) w.string(*page.next_cursor);
    else w.null();
    w.end_object();
    return w.take();
}

// No limit gives the default and anything above kMaxHistoryPage is capped. Zero becomes 1, since
// an empty page would hand back a cursor that never advances. The minimum is taken in 64 bits,
// before the value is narrowed.
std::size_t history_page_size(std::optional<std::uint64_t> limit) {
    if (!limit) return kDefaultHistoryPage;
    if (*limit == 0) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*limit, kMaxHistoryPage));
}

namespace {

// A cursor is "<listing id>:<position>", where the position counts the records handed out before
// it: "abc:200" asks listing "abc" for what follows its first 200.
struct ParsedCursor {
    std::string id;
    std::uint64_t position = 0;
};

std::optional<ParsedCursor> parse_cursor(std::string_view cursor) {
    std::size_t colon = cursor.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view position = cursor.substr(colon + 1);
    // One plus sign is tolerated, so ":+200" reads as 200.
    if (position.starts_with('+')) position.remove_prefix(1);
    auto value = parse_decimal(position);
    if (!value) return std::nullopt;
    return ParsedCursor{std::string(cursor.substr(0, colon)), *value};
}

// Removes the matching listings under the table's mutex and lets them go after it is released,
// so that no git is killed and reaped while the table is held.
template <class Match>
void remove_listings(AppState& state, Match match) {
    std::vector<std::shared_ptr<HistorySession>> removed;
    {
        auto table = state.history_listings.lock();
        for (auto it = table->begin(); it != table->end();) {
            if (match(**it)) {
                removed.push_back(std::move(*it));
                it = table->erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Reads a page of the listing under its mutex and ends the listing when its output ended.
Result<CommitPage> read_listing_page(AppState& state, const std::shared_ptr<HistorySession>& session,
                                     std::optional<std::uint64_t> expected_position, std::size_t limit) {
    std::unique_lock guard(session->mutex);
    HistoryStream& stream = *session->stream;
    // Of two requests with the same cursor, the second waits for the mutex, finds the position
    // moved on and is refused, so no page is skipped or served out of order.
    if (expected_position && *expected_position != stream.position()) return fail(stale_cursor());
    // On an error the listing stays in the table with its position unchanged, so the same cursor
    // still matches.
    auto commits = TRY(read_history_page(stream, limit));
    CommitPage page{std::move(commits), std::nullopt};
    if (stream.finished()) {
        const std::string id = session->id;
        // Drops the table's reference while this listing's mutex is still locked. The caller's
        // shared pointer keeps the listing, and with it the mutex, alive until the guard has
        // released it.
        remove_listings(state, [&](const HistorySession& s) { return s.id == id; });
    } else {
        page.next_cursor = session->id + ":" + std::to_string(stream.position());
    }
    return page;
}

}  // namespace

// With a cursor, continues that listing; without one, opens a new listing that replaces the
// repository's earlier ones, whose cursors become stale.
Result<CommitPage> list_commits(AppState& state, std::string_view repository_id,
                                const std::optional<std::string>& cursor, std::optional<std::uint64_t> limit) {
    const std::size_t page_size = history_page_size(limit);
    if (cursor) {
        auto parsed = parse_cursor(*cursor);
        if (!parsed) return fail(stale_cursor());
        std::shared_ptr<HistorySession> session;
        {
            auto table = state.history_listings.lock();
            for (const auto& s : *table) {
                // The repository must match too, so a cursor cannot continue a listing that
                // belongs to another one.
                if (s->id == parsed->id && s->repository_id == repository_id) session = s;
            }
        }
        if (!session) return fail(stale_cursor());
        return read_listing_page(state, session, parsed->position, page_size);
    }

    Repository repo = TRY(resolve_repository(state, repository_id));
    auto revisions = TRY(list_ref_tips(repo.root));
    auto session = std::make_shared<HistorySession>();
    // Git is started before the table is locked, so a slow start holds up no other listing.
    session->stream = TRY(start_history_reader(repo, revisions));
    session->id = new_uuid();
    session->repository_id = std::string(repository_id);
    std::vector<std::shared_ptr<HistorySession>> removed;
    {
        auto table = state.history_listings.lock();
        for (auto it = table->begin(); it != table->end();) {
            if ((*it)->repository_id == repository_id) {
                removed.push_back(std::move(*it));
                it = table->erase(it);
            } else {
                ++it;
            }
        }
        table->push_back(session);
        // New listings join at the back, so the ones opened longest ago are dropped first,
        // whatever repository they belong to.
        while (table->size() > kMaxHistoryListings) {
            removed.push_back(std::move(table->front()));
            table->erase(table->begin());
        }
    }
    // Letting go of the last reference kills and reaps that listing's git, so it happens outside
    // the table's lock. A listing whose page is being read elsewhere lives until that read
    // returns.
    removed.clear();
    return read_listing_page(state, session, std::nullopt, page_size);
}

// A page already being read still completes; its next cursor is then refused as stale.
void drop_history_listings(AppState& state, std::string_view repository_id) {
    remove_listings(state, [&](const HistorySession& s) { return s.repository_id == repository_id; });
}

}  // namespace tsl
