/*
 * Reads a file by walking descriptors: base is opened as a folder, each later folder is opened
 * relative to the one before it, and the last name is checked, opened, checked again and read.
 * Because each folder is held open while the next name is looked up, replacing a path already
 * walked does not redirect later steps. A failed read gives an empty optional without a reason.
 */
#include "base/safe_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tsl {

namespace {

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so each descriptor is
// closed once, on early returns too.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// A signal can interrupt the open, which is then repeated; other errors come back as a negative
// result.
int open_retrying(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::optional<std::string> read_regular_file_below(const std::filesystem::path& base,
                                                   const std::vector<std::string_view>& components,
                                                   std::size_t limit, OverLimit over_limit) {
    if (components.empty()) return std::nullopt;
    for (auto part : components) {
        // O_NOFOLLOW guards only the last name of a path, so a slash inside a component would let
        // the folders before it be links.
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos) return std::nullopt;
    }

    Fd dir(open_retrying(AT_FDCWD, base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    // Stops before the last component, which is the file; with a single component the file is
    // looked up in base itself.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string name(components[i]);
        Fd next(open_retrying(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::nullopt;
        dir = std::move(next);
    }

    // Look before opening, so nothing but a regular file is ever opened; the open file is checked
    // again in case the entry was swapped in between (O_NONBLOCK: a swapped-in FIFO cannot hang).
    const std::string name(components.back());
    struct stat before {};
    if (::fstatat(dir.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    Fd file(open_retrying(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat info {};
    // Device and inode together identify a file, so a different regular file swapped in after the
    // first look is refused as well.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        info.st_dev != before.st_dev || info.st_ino != before.st_ino) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (over_limit == OverLimit::Refuse && size > limit) return std::nullopt;

    std::string bytes;
    bytes.reserve(std::min(size, limit));
    char buffer[65536];
    // Truncate stops at the limit: with 100000 it asks for at most 65536 bytes, then at most 34464
    // if the first read was full. Refuse reads to the end of the file, since st_size may be out of
    // date; exactly limit bytes are still accepted.
    while (bytes.size() < limit || over_limit == OverLimit::Refuse) {
        const std::size_t want = over_limit == OverLimit::Truncate ? std::min(sizeof buffer, limit - bytes.size()) : sizeof buffer;
        const ssize_t n = ::read(file.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (over_limit == OverLimit::Refuse && bytes.size() > limit) return std::nullopt;  // grew while read
    }
    return bytes;
}

bool is_regular_file_not_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tsl
