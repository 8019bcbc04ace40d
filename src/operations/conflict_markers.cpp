#include "operations/conflict_markers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "repository/registry.hpp"

namespace tsl {

namespace {

inline constexpr std::size_t kMarkerLength = 7;

bool is_marker_line(std::string_view line, char c) {
    if (line.size() < kMarkerLength) return false;
    for (std::size_t i = 0; i < kMarkerLength; ++i) {
        if (line[i] != c) return false;
    }
    return line.size() == kMarkerLength || line[kMarkerLength] == '\r' || line[kMarkerLength] == ' ';
}

// Closes a descriptor when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int open_retrying(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The first kConflictScanLimit bytes of the regular file at `relative` under `root`, or none when
// any component is a symbolic link, a folder on the way is not one, the file is not a regular file,
// or something cannot be opened or read. A FIFO or device is opened without blocking and refused.
std::optional<std::string> read_working_file(const std::filesystem::path& root, std::string_view relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (slash == std::string_view::npos) {
            // The last component must name an entry itself: "a/", "a/." name folders.
            if (part.empty() || part == ".") return std::nullopt;
            parts.emplace_back(part);
            break;
        }
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = slash + 1;
    }

    auto dir = std::make_unique<Fd>(open_retrying(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir->get() < 0) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto next = std::make_unique<Fd>(
            open_retrying(dir->get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next->get() < 0) return std::nullopt;
        dir = std::move(next);
    }
    Fd file(open_retrying(dir->get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

    std::string bytes;
    const auto expected = static_cast<std::size_t>(info.st_size);
    bytes.resize(expected < kConflictScanLimit ? expected + 1 : kConflictScanLimit);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        // A file that grew since fstat: read on, up to the limit.
        if (filled == bytes.size() && bytes.size() < kConflictScanLimit) {
            bytes.resize(std::min(kConflictScanLimit, bytes.size() * 2));
        }
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

bool has_conflict_markers(std::string_view bytes) {
    bool start = false;
    bool end = false;
    std::size_t pos = 0;
    while (pos <= bytes.size() && !(start && end)) {
        std::size_t newline = bytes.find('\n', pos);
        if (newline == std::string_view::npos) newline = bytes.size();
        const std::string_view line = bytes.substr(pos, newline - pos);
        start = start || is_marker_line(line, '<');
        end = end || is_marker_line(line, '>');
        pos = newline + 1;
    }
    return start && end;
}

Result<std::vector<RepoPath>> conflict_marker_files_body(AppState& state, std::string_view repository_id,
                                                         const std::vector<RepoPath>& paths) {
    const Repository repository = TRY(resolve_repository(state, repository_id));
    // Every path is checked before any file is read.
    std::vector<std::string> relative;
    relative.reserve(paths.size());
    for (const auto& path : paths) relative.push_back(TRY(repo_path_bytes(path)));

    std::vector<RepoPath> found;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto bytes = read_working_file(repository.root, relative[i]);
        if (bytes && has_conflict_markers(*bytes)) found.push_back(paths[i]);
    }
    return found;
}

}  // namespace tsl
