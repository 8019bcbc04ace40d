#include "repository/history.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "core/app_state.hpp"
#include "base/ids.hpp"
#include "base/json_writer.hpp"
#include "repository/object_id.hpp"
#include "repository/refs.hpp"
#include "repository/registry.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

using Json = nlohmann::ordered_json;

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
        if (*magnitude > max + 1) return 0;
        return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > max) return 0;
    return static_cast<std::int64_t>(*magnitude);
}

}  // namespace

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
            if (c && is_unicode_whitespace(*c)) break;
            i += len;
        }
        pieces.emplace_back(text.substr(start, i - start));
    }
    return pieces;
}

namespace {

int dup_cloexec(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Writes the whole text into the pipe (a closed reader is no error) and closes it.
void write_revisions(int fd, std::string text) {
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
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kHistoryStderrLimit - kept.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        kept.append(chunk, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(*mutex);
        *shared = std::move(kept);
    }
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(fd);
    buffer_owner.reset();
}

std::int64_t parse_time_field(std::string_view field) {
    return parse_signed(trim_unicode_whitespace(lossy_utf8(field)));
}

namespace {

// Builds the record's object member by member: much cheaper than an initializer list, which
// copies every value twice.
template <class Summary>
Json summary_json(Summary&& c) {
    auto take = [](auto& field) -> decltype(auto) {
        if constexpr (std::is_rvalue_reference_v<Summary&&>) return std::move(field);
        else return field;
    };
    Json out(nlohmann::detail::value_t::object);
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

nlohmann::ordered_json commit_summaries_to_json(std::vector<CommitSummary>&& commits) {
    Json list(nlohmann::detail::value_t::array);
    auto& items = *list.get_ptr<Json::array_t*>();
    items.reserve(commits.size());
    for (auto& c : commits) items.push_back(summary_json(std::move(c)));
    commits.clear();
    return list;
}

ShallowSet read_shallow_commits(const std::filesystem::path& folder) {
    ShallowSet set;
    std::ifstream in(folder / "shallow", std::ios::binary);
    if (!in) return set;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return set;
    std::string bytes = s.str();
    if (!is_valid_utf8(bytes)) return set;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = trim_unicode_whitespace(rest.substr(0, nl));
        if (!line.empty()) set.emplace(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return set;
}

Result<std::string> start_revisions_input(const std::vector<std::string>& ids) {
    std::string text;
    text.reserve(ids.size() * 65);
    for (const auto& id : ids) {
        if (!is_full_object_id(id)) return fail(invalid_object_id());
        text += id;
        text += '\n';
    }
    return text;
}

CommitSummary parse_log_record(const std::array<std::string_view, 7>& f, const ShallowSet& shallow) {
    CommitSummary c;
    c.id = field_text(f[0]);
    c.is_shallow_boundary = !shallow.empty() && shallow.contains(c.id);
    c.parents = split_at_white_space(field_text(f[1]));
    c.author_name = field_text(f[2]);
    c.author_email = field_text(f[3]);
    c.author_time = parse_time_field(f[4]);
    c.committer_time = parse_time_field(f[5]);
    c.subject = field_text(f[6]);
    return c;
}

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

HistoryStream::~HistoryStream() {
    // Killing the group first ends the writer's and collector's pipes, so both threads end.
    child_.kill_and_reap();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (collector_.joinable()) collector_.detach();
}

Result<void> HistoryStream::spawn() {
    auto spec = TRY(build_git_command(root_));
    for (std::string_view a : {"log", "--stdin", "--topo-order", "-z"}) spec.argv.emplace_back(a);
    spec.argv.emplace_back(kLogFormatArg);
    auto started = GitProcess::start(spec);
    if (!started) return fail(std::move(started).error());
    child_ = std::move(*started);
    has_child_ = true;

    int in_fd = dup_cloexec(child_.stdin_fd());
    int err_fd = dup_cloexec(child_.stderr_fd());
    out_fd_ = dup_cloexec(child_.stdout_fd());
    child_.close_stdin();
    if (in_fd < 0 || err_fd < 0 || out_fd_ < 0) {
        int e = errno;
        for (int fd : {in_fd, err_fd, out_fd_}) {
            if (fd >= 0) ::close(fd);
        }
        out_fd_ = -1;
        release_child();
        return fail(io_error("Could not start Git.", e));
    }
    stderr_ = std::make_shared<ErrorBuffer>();
    try {
        std::thread(write_revisions, in_fd, revisions_input_).detach();
        in_fd = -1;
        collector_ = std::thread(collect_stderr_capped, std::shared_ptr<void>(stderr_), &stderr_->mutex,
                                 &stderr_->bytes, err_fd);
        err_fd = -1;
    } catch (const std::system_error& e) {
        if (in_fd >= 0) ::close(in_fd);
        if (err_fd >= 0) ::close(err_fd);
        ::close(out_fd_);
        out_fd_ = -1;
        release_child();
        return fail(io_error_text("Could not start Git.", e.what()));
    }
    if (!buffer_) buffer_ = std::make_unique<char[]>(kHistoryReadBuffer);
    buffer_pos_ = buffer_end_ = 0;
    return {};
}

// Kills and reaps a child still held and lets its collector go.
void HistoryStream::release_child() {
    child_.kill_and_reap();
    child_ = GitProcess();
    has_child_ = false;
    if (collector_.joinable()) collector_.detach();
}

bool HistoryStream::fill() {
    while (true) {
        ssize_t n = ::read(out_fd_, buffer_.get(), kHistoryReadBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read_errno_ = errno;
            return false;
        }
        buffer_pos_ = 0;
        buffer_end_ = static_cast<std::size_t>(n);
        read_errno_ = 0;
        return n > 0;
    }
}

// Appends the next field (without its NUL) to `out`.
HistoryStream::ReadStatus HistoryStream::read_field(std::string& out) {
    while (true) {
        if (buffer_pos_ == buffer_end_ && !fill()) return read_errno_ ? ReadStatus::Failed : ReadStatus::End;
        const char* begin = buffer_.get() + buffer_pos_;
        std::size_t available = buffer_end_ - buffer_pos_;
        const void* nul = std::memchr(begin, '\0', available);
        if (nul) {
            std::size_t len = static_cast<const char*>(nul) - begin;
            out.append(begin, len);
            buffer_pos_ += len + 1;
            return ReadStatus::Ok;
        }
        out.append(begin, available);
        buffer_pos_ = buffer_end_;
    }
}

// Whether more output follows; reads ahead when the buffer is empty.
bool HistoryStream::more_output() {
    if (out_fd_ < 0) return false;
    if (buffer_pos_ < buffer_end_) return true;
    return fill();
}

std::string captured_stderr_text(const HistoryStream& stream) {
    if (!stream.stderr_) return {};
    std::lock_guard lock(stream.stderr_->mutex);
    return output_text_trimmed(stream.stderr_->bytes);
}

Result<std::unique_ptr<HistoryStream>> start_history_reader(const Repository& repo,
                                                            const std::vector<std::string>& revisions) {
    auto stream = std::make_unique<HistoryStream>();
    stream->shallow_ = read_shallow_commits(repo.common_dir);
    if (revisions.empty()) {
        stream->finished_ = true;
        return stream;
    }
    stream->revisions_input_ = TRY(start_revisions_input(revisions));
    stream->root_ = repo.root;
    TRY(stream->spawn());
    return stream;
}

Result<void> wait_history_reader(HistoryStream& s) {
    s.finished_ = true;
    if (s.out_fd_ >= 0) ::close(s.out_fd_);
    s.out_fd_ = -1;
    s.buffer_.reset();
    s.buffer_pos_ = s.buffer_end_ = 0;
    if (!s.has_child_) return {};
    int status = s.child_.wait();
    s.has_child_ = false;
    if (s.collector_.joinable()) s.collector_.join();
    if (status == 0) return {};
    return fail(with_detail(make_error(ErrorKind::GitFailed, "Git could not read the commit history."),
                            captured_stderr_text(s)));
}

// Reads and drops `count` records of a fresh git; false when its output ended first.
Result<bool> HistoryStream::skip_records(std::uint64_t count) {
    std::string field;
    for (std::uint64_t r = 0; r < count; ++r) {
        for (int f = 0; f < 7; ++f) {
            field.clear();
            ReadStatus status = read_field(field);
            if (status == ReadStatus::Failed) return fail(io_error("Could not read commit history from Git.", read_errno_));
            if (status == ReadStatus::End) return false;
        }
    }
    return true;
}

Result<std::vector<CommitSummary>> read_history_page(HistoryStream& s, std::size_t limit) {
    if (s.finished_) return std::vector<CommitSummary>{};
    const std::uint64_t start = s.position_;
    if (s.needs_restart_) {
        // The git of a failed page is gone; a fresh one walks the same history up to here.
        s.release_child();
        if (s.out_fd_ >= 0) ::close(s.out_fd_);
        s.out_fd_ = -1;
        TRY(s.spawn());
        auto reached = s.skip_records(start);
        if (!reached) return fail(std::move(reached).error());
        if (!*reached) {
            s.needs_restart_ = true;
            return fail(make_error(ErrorKind::StaleCursor,
                                   "This history view is out of date and needs to be reloaded."));
        }
        s.needs_restart_ = false;
    }

    auto failed = [&](AppError error) -> Result<std::vector<CommitSummary>> {
        s.position_ = start;
        s.finished_ = false;
        s.needs_restart_ = true;
        return fail(std::move(error));
    };

    std::vector<CommitSummary> page;
    page.reserve(std::min<std::size_t>(limit, 1024));
    std::array<std::string, 7> fields;
    bool advanced = false;
    while (page.size() < limit && s.out_fd_ >= 0) {
        bool ended = false;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            fields[f].clear();
            auto status = s.read_field(fields[f]);
            if (status == HistoryStream::ReadStatus::Failed) {
                return failed(io_error("Could not read commit history from Git.", s.read_errno_));
            }
            if (status == HistoryStream::ReadStatus::End) {
                if (f == 0 && fields[0].empty()) {
                    ended = true;
                    break;
                }
                return failed(with_detail(
                    make_error(ErrorKind::GitFailed, "Git's commit history output ended unexpectedly."),
                    captured_stderr_text(s)));
            }
        }
        if (ended) break;
        std::array<std::string_view, 7> views;
        for (std::size_t f = 0; f < fields.size(); ++f) views[f] = fields[f];
        page.push_back(parse_log_record(views, s.shallow_));
    }
    if (page.size() == limit) {
        s.position_ += limit;
        advanced = true;
        if (s.more_output()) return page;
        if (s.read_errno_) return failed(io_error("Could not read commit history from Git.", s.read_errno_));
    }
    auto waited = wait_history_reader(s);
    if (!waited) return failed(std::move(waited).error());
    if (!advanced) s.position_ += page.size();
    return page;
}

// ---------------------------------------------------------------------------------------------
// The listing table

nlohmann::ordered_json commit_page_to_json(CommitPage page) {
    Json out(nlohmann::detail::value_t::object);
    out["commits"] = commit_summaries_to_json(std::move(page.commits));
    out["nextCursor"] = page.next_cursor ? Json(std::move(*page.next_cursor)) : Json(nullptr);
    return out;
}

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

std::size_t history_page_size(std::optional<std::uint64_t> limit) {
    if (!limit) return kDefaultHistoryPage;
    if (*limit == 0) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*limit, kMaxHistoryPage));
}

namespace {

struct ParsedCursor {
    std::string id;
    std::uint64_t position = 0;
};

std::optional<ParsedCursor> parse_cursor(std::string_view cursor) {
    std::size_t colon = cursor.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view position = cursor.substr(colon + 1);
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
    if (expected_position && *expected_position != stream.position()) return fail(stale_cursor());
    auto commits = TRY(read_history_page(stream, limit));
    CommitPage page{std::move(commits), std::nullopt};
    if (stream.finished()) {
        const std::string id = session->id;
        remove_listings(state, [&](const HistorySession& s) { return s.id == id; });
    } else {
        page.next_cursor = session->id + ":" + std::to_string(stream.position());
    }
    return page;
}

}  // namespace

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
                if (s->id == parsed->id && s->repository_id == repository_id) session = s;
            }
        }
        if (!session) return fail(stale_cursor());
        return read_listing_page(state, session, parsed->position, page_size);
    }

    Repository repo = TRY(resolve_repository(state, repository_id));
    auto revisions = TRY(list_ref_tips(repo.root));
    auto session = std::make_shared<HistorySession>();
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
        while (table->size() > kMaxHistoryListings) {
            removed.push_back(std::move(table->front()));
            table->erase(table->begin());
        }
    }
    removed.clear();
    return read_listing_page(state, session, std::nullopt, page_size);
}

void drop_history_listings(AppState& state, std::string_view repository_id) {
    remove_listings(state, [&](const HistorySession& s) { return s.repository_id == repository_id; });
}

}  // namespace tsl
