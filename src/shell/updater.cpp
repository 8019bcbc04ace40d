/*
 * Finds a newer release, downloads its package, verifies it and puts it in place of the running
 * program's file. check() turns the manifest into a record only if its version is above the
 * running one; download_and_install() takes such a record through a temporary file, the signature
 * check and a rename; restart() then executes the file at that path. Both downloads go through
 * fetch(), where libcurl's callbacks share one Transfer and pass body bytes to the caller's sink.
 * The program's path is not touched until signature and version have passed, so the order of those
 * steps matters.
 */
#include "shell/updater.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/setup.hpp"
#include "updates/minisign.hpp"
#include "base/text.hpp"

namespace tsl {
namespace {

constexpr int kMaxRedirects = 5;

UpdaterError error_text(std::string text) { return UpdaterError{std::move(text)}; }

std::string errno_text() { return std::strerror(errno); }

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Runs libcurl's process-wide setup once, however many threads fetch at the same time; later
// callers wait until the first has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Copies one part of a parsed URL and frees libcurl's own string. A part that the URL lacks gives
// an empty optional.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

bool loopback_host(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "::1") return true;
    unsigned char v4[4];
    return inet_pton(AF_INET, host.c_str(), v4) == 1 && v4[0] == 127;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
    return true;
}

std::string_view trim_header_value(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
    return v;
}

// Receives the body of the final (200) response: the bytes and the response's Content-Length.
using BodySink = std::function<UpdaterResult<void>(std::string_view bytes, std::optional<std::uint64_t> content_length)>;

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
    // Lets on_body ask for the status of the response in progress.
    CURL* handle = nullptr;
    std::uint64_t cap = 0;
    // Bytes accepted in this hop. It never exceeds cap, so cap - received cannot wrap.
    std::uint64_t received = 0;
    std::optional<std::uint64_t> content_length;
    const BodySink* sink = nullptr;
    std::optional<UpdaterError> failure;  // why a callback stopped the transfer
};

// Called by libcurl for each header line, status lines included. One transfer can bring several
// header blocks, such as an interim response before the final one, so a length from an earlier
// block must not survive. Returning less than the full size would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->content_length.reset();  // a new response begins
    } else if (starts_with_ignoring_case(line, "content-length:")) {
        // 15 is the length of "content-length:", so what is left is the value and the line ending.
        t->content_length = parse_decimal(trim_header_value(line.substr(15)));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    // Claiming the bytes as taken lets the transfer finish normally, so that fetch() can still
    // read the status and the redirect target.
    if (code != 200) return length;  // the body of a redirect or of a refusal is not kept
    // Compares with the room left instead of adding, which could overflow. With cap 100 and 90
    // received, a block of 20 exceeds the remaining 10 and is refused whole; a block of 10 still
    // fits.
    if (length > t->cap - t->received) {
        t->failure = error_text(fmt::format("the download is larger than {} bytes", t->cap));
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += length;
    if (auto written = (*t->sink)(std::string_view(data, length), t->content_length); !written) {
        t->failure = written.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// GETs the address, following redirects by hand so that every target passes the same check, and
// hands the final response's body to the sink. Only a 200 answer succeeds.
// `total_timeout_seconds` 0: no limit on the whole transfer (only the stall time-out).
UpdaterResult<void> fetch(const UpdaterOptions& options, std::string address, std::uint64_t cap, long total_timeout_seconds,
                          const BodySink& sink) {
    global_init();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(error_text("the download library could not start"));
    const std::string agent = fmt::format("Tessellary/{}", options.current_version);
    for (int hop = 0;; ++hop) {
        if (!update_address_allowed(address, options.allow_loopback_http))
            return std::unexpected(error_text(fmt::format("refused to fetch {}: updates are fetched over https only", address)));
        // State is new for every hop, so the byte count and the length start afresh.
        Transfer transfer{handle.get(), cap, 0, std::nullopt, &sink, std::nullopt};
        char error_buffer[CURL_ERROR_SIZE] = {};
        CURL* h = handle.get();
        // Clears the options of the previous hop, whose callback data and error buffer no longer
        // exist, but keeps the handle's open connections for reuse.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, address.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its time-outs, which does not work in a program
        // with several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
        // Together with the next option: a transfer that stays below 1 byte per second for
        // stall_timeout_seconds is ended. This is what stops a hanging package download, which has
        // no overall limit.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_seconds);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, total_timeout_seconds);
        // Refuses early when the announced length is above the cap. A body without an announced
        // length is caught by the count in on_body.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        // A proxy from the environment never stands between the tests and their loopback server.
        if (options.allow_loopback_http) curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");

        CURLcode rc = curl_easy_perform(h);
        // Looked at before rc, because a stop from on_body reaches rc only as a general write
        // error and the real reason is kept here.
        if (transfer.failure) return std::unexpected(*transfer.failure);
        if (rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(error_text(fmt::format("the download is larger than {} bytes", cap)));
        if (rc != CURLE_OK)
            return std::unexpected(error_text(fmt::format("{}: {}", curl_easy_strerror(rc),
                                                          *error_buffer ? error_buffer : address.c_str())));
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        // An empty 200 body also ends here, without the sink having been called.
        if (code == 200) return {};
        if (!is_redirect(code)) return std::unexpected(error_text(fmt::format("{} answered HTTP status {}", address, code)));
        char* location = nullptr;
        // With automatic following off, libcurl reports here where it would have gone, already
        // resolved to an absolute URL if the header was relative.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!location) return std::unexpected(error_text(fmt::format("{} answered a redirect without a location", address)));
        // Hops count from 0, so five redirects are followed with six requests; a redirect in the
        // sixth answer (hop 5) is the error.
        if (hop == kMaxRedirects) return std::unexpected(error_text(fmt::format("more than {} redirects", kMaxRedirects)));
        // Copies the target, since the string belongs to the handle and the next round resets it.
        // The loop then checks the new address before any request goes to it.
        address = location;
    }
}

// Looks for "version:" plus the version as a whole word between spaces or tabs. For 1.2.3, the
// comment "file:app version:1.2.3" matches, while "version:1.2.30" does not, as a plain substring
// search would have allowed.
bool has_version_word(std::string_view comment, std::string_view version) {
    const std::string word = fmt::format("version:{}", version);
    std::size_t pos = 0;
    while (pos < comment.size()) {
        while (pos < comment.size() && (comment[pos] == ' ' || comment[pos] == '\t')) ++pos;
        std::size_t end = pos;
        while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
        if (comment.substr(pos, end - pos) == word) return true;
        pos = end;
    }
    return false;
}

// write() may take only part of the bytes or be interrupted by a signal, so it is repeated with
// the remainder until none are left. Empty input succeeds without a call.
UpdaterResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(fmt::format("the package could not be written: {}", errno_text())));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The temporary file beside the program file; removed unless it was renamed into place.
class TemporaryFile {
public:
    // The file goes into the program's own folder because rename() works only within one file
    // system. mkostemp fills in the X characters in place, so name then holds the real path.
    static UpdaterResult<TemporaryFile> create_beside(const std::filesystem::path& file) {
        std::string name = (file.parent_path() / ".tessellary-update-XXXXXX").string();
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(error_text(fmt::format("could not create a file in {}: {}", file.parent_path().string(), errno_text())));
        return TemporaryFile(fd, std::move(name));
    }
    // Leaves the source with neither descriptor nor path, so its destructor does nothing. The path
    // is cleared explicitly because a moved-from string need not be empty.
    TemporaryFile(TemporaryFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
        other.path_.clear();
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Gives up the descriptor before closing, so the destructor cannot close the same number
    // again. The result is checked because some file systems report a failed write only here. The
    // path stays set, and the file is still removed unless keep() follows.
    UpdaterResult<void> close() {
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(error_text(fmt::format("the package could not be written: {}", errno_text())));
        return {};
    }
    // Call only after a successful rename: from then on the destructor has nothing to unlink.
    void keep() { path_.clear(); }

private:
    TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// Makes a rename in this folder last through a power failure. Errors are ignored, as the new file
// is already in place by then.
void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Marks every descriptor above standard error close-on-exec.
void close_on_exec_above_stderr() {
#ifdef CLOSE_RANGE_CLOEXEC
    // One call covers all descriptors from 3 up. If the kernel refuses it, the loop below marks
    // them one at a time.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        auto fd = parse_decimal(entry->d_name);
        // Passes over entries that are not numbers, the standard streams, and the descriptor of
        // this listing, which closedir() closes anyway.
        if (!fd || *fd < 3 || static_cast<int>(*fd) == own) continue;
        int flags = fcntl(static_cast<int>(*fd), F_GETFD);
        if (flags >= 0) fcntl(static_cast<int>(*fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(dir);
}

}  // namespace

// The rule for every address fetched, redirect targets included: https to any host, or http to a
// loopback host when the option permits it. An address that cannot be parsed, or has no host, is
// refused.
bool update_address_allowed(std::string_view address, bool allow_loopback_http) {
    if (!is_absolute_url(address)) return false;
    std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
    // libcurl needs a terminating null character, which a string_view does not promise.
    std::string owned(address);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return false;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host) return false;
    if (*scheme == "https") return true;
    return allow_loopback_http && *scheme == "http" && loopback_host(*host);
}

UpdaterOptions program_updater_options(int argc, char** argv) {
    UpdaterOptions options;
    options.public_key = TESSELLARY_UPDATE_PUBLIC_KEY;
    std::error_code ec;
    // Read at start because, once the file has been replaced, this link no longer names the
    // program's path. On failure the path stays empty, and installing and restarting then return
    // an error.
    options.program = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (int i = 0; i < argc; ++i) options.arguments.emplace_back(argv[i]);
    options.current_version = kAppVersion;
    options.platform = std::string(update_platform());
    return options;
}

CurlUpdater::CurlUpdater(UpdaterOptions options) : options_(std::move(options)) {}

// Tests the address and the built-in key without any network traffic, so a build that could not
// verify a package is turned down before a check.
UpdaterResult<void> CurlUpdater::accept_endpoint(std::string_view endpoint) {
    if (!update_address_allowed(endpoint, options_.allow_loopback_http))
        return std::unexpected(error_text(fmt::format("the update address {} does not use https", endpoint)));
    if (options_.public_key.empty())
        return std::unexpected(error_text("this build has no public key to verify updates with"));
    if (auto key = parse_minisign_public_key(options_.public_key); !key)
        return std::unexpected(error_text(fmt::format("this build's update key is unusable: {}", key.error())));
    return {};
}

UpdaterResult<std::optional<UpdateRecord>> CurlUpdater::check(std::string_view endpoint) {
    std::string body;
    TRY(fetch(options_, std::string(endpoint), options_.max_manifest_bytes, options_.manifest_timeout_seconds,
              [&](std::string_view bytes, std::optional<std::uint64_t>) -> UpdaterResult<void> {
                  body.append(bytes);
                  return {};
              }));
    auto release = parse_update_manifest(body, options_.platform);
    if (!release) return std::unexpected(error_text(release.error()));
    auto running = parse_semantic_version(options_.current_version);
    if (!running) return std::unexpected(error_text(fmt::format("the running version {} is not a semantic version", options_.current_version)));
    // Only a higher version is offered. Running 1.4.0, a manifest with 1.4.0 or 1.3.9 gives an
    // empty result, and 1.4.1 goes on.
    if (compare_versions(release->parsed_version, *running) <= 0) return std::optional<UpdateRecord>();
    // Tested after the comparison, so a manifest without a package for this platform is an error
    // only when it announces something newer.
    if (!release->url || !release->signature)
        return std::unexpected(error_text(fmt::format("the update manifest has no package for {}", options_.platform)));
    return std::optional<UpdateRecord>(UpdateRecord{release->version, options_.current_version, release->notes, release->date,
                                                    *release->url, *release->signature});
}

UpdaterResult<void> CurlUpdater::download_and_install(const UpdateRecord& update, const ChunkCallback& on_chunk) {
    // Key, signature and program file are examined first, so that a hopeless update fails before
    // anything is downloaded.
    auto key = parse_minisign_public_key(options_.public_key);
    if (!key) return std::unexpected(error_text(fmt::format("updates cannot be verified: {}", key.error())));
    auto signature = parse_minisign_signature(update.signature);
    if (!signature) return std::unexpected(error_text(signature.error()));
    if (options_.program.empty()) return std::unexpected(error_text("the program file is not known"));
    struct stat program {};
    if (::stat(options_.program.c_str(), &program) != 0)
        return std::unexpected(error_text(fmt::format("{}: {}", options_.program.string(), errno_text())));
    if (!S_ISREG(program.st_mode)) return std::unexpected(error_text(fmt::format("{} is not a file", options_.program.string())));

    // From here on, every early return removes the partial file through the destructor.
    auto temporary = TRY(TemporaryFile::create_beside(options_.program));
    // The 0 lifts the limit on the whole transfer, since a large package over a slow line may take
    // long. Progress is reported only for bytes already written.
    TRY(fetch(options_, update.url, options_.max_package_bytes, 0,
              [&](std::string_view bytes, std::optional<std::uint64_t> total) -> UpdaterResult<void> {
                  TRY(write_all(temporary.fd(), bytes));
                  on_chunk(bytes.size(), total);
                  return {};
              }));
    // The contents must be on disk before the rename; otherwise a crash could leave the program's
    // name on an incomplete file.
    if (::fsync(temporary.fd()) != 0)
        return std::unexpected(error_text(fmt::format("the package could not be written: {}", errno_text())));

    // Checks the file through the descriptor it was written with, not the bytes as they arrived.
    if (auto verified = verify_minisign(*key, *signature, temporary.fd()); !verified)
        return std::unexpected(error_text(verified.error()));
    // A valid signature alone does not say which release was signed. This stops an older signed
    // package from being installed under a newer version number in the manifest.
    if (!has_version_word(signature->trusted_comment, update.version))
        return std::unexpected(error_text(fmt::format("the package's signature is not for version {}", update.version)));

    // mkostemp creates the file readable and writable by its owner only, so without this the new
    // program could not be executed. The mask drops the file type: 0100755 becomes 0755.
    if (::fchmod(temporary.fd(), program.st_mode & 07777) != 0)
        return std::unexpected(error_text(fmt::format("the package could not be made executable: {}", errno_text())));
    TRY(temporary.close());
    // Replaces the name in one step, so the path holds either the old program or the new one.
    // Writing into the old file is no alternative, as Linux refuses that while it runs; this
    // process keeps using the old contents.
    if (::rename(temporary.path().c_str(), options_.program.c_str()) != 0)
        return std::unexpected(error_text(fmt::format("{} could not be replaced: {}", options_.program.string(), errno_text())));
    temporary.keep();
    sync_folder(options_.program.parent_path());
    return {};
}

UpdaterError CurlUpdater::restart() { return error_text(restart_program(options_.program, options_.arguments)); }

// Replaces the process image and keeps the process id, so it returns only on failure, and the text
// is then the reason. An empty argument list gets the program path as argv[0].
std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    if (program.empty()) return "the program file is not known";
    std::vector<std::string> args = arguments;
    if (args.empty()) args.push_back(program.string());
    std::vector<char*> argv;
    // The pointers lead into args, which must not change until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv discards buffered stdio output, so it is written out first.
    std::fflush(nullptr);
    // Keeps open files and sockets from passing to the new program. They are only marked, not
    // closed, so this process can carry on with them if execv fails.
    close_on_exec_above_stderr();
    ::execv(program.c_str(), argv.data());
    return fmt::format("{} could not be started: {}", program.string(), errno_text());
}

}  // namespace tsl
