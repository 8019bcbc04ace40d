#include "repository/git_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "text.hpp"

namespace tsl {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::vector<std::string_view> path_components(std::string_view relative) {
    std::vector<std::string_view> parts;
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const auto part = relative.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return parts;
}

int open_retrying(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::optional<std::string> read_git_dir_file(const std::filesystem::path& git_dir, std::string_view relative,
                                             std::size_t limit) {
    const auto parts = path_components(relative);
    if (parts.empty()) return std::nullopt;
    for (auto part : parts) {
        if (part == "." || part == "..") return std::nullopt;
    }

    // The git directory itself may sit behind links of the user's own folders; below it, nothing is followed.
    Fd dir(open_retrying(AT_FDCWD, git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        Fd next(open_retrying(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::nullopt;
        dir = std::move(next);
    }

    const std::string name(parts.back());
    struct stat before {};
    if (::fstatat(dir.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    // O_NONBLOCK: should the entry be swapped for a FIFO between the two looks, opening it cannot hang.
    Fd file(open_retrying(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino) {
        return std::nullopt;
    }
    if (opened.st_size < 0 || static_cast<std::size_t>(opened.st_size) > limit) return std::nullopt;

    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) return std::nullopt;  // grew while being read
    }
    return bytes;
}

std::optional<std::string> git_path_text(const std::filesystem::path& git_dir, std::string_view relative) {
    auto bytes = read_git_dir_file(git_dir, relative);
    if (!bytes) return std::nullopt;
    return lossy_utf8(*bytes);
}

}  // namespace tsl
