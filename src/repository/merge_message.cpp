#include "repository/merge_message.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text.hpp"

namespace tsl {

namespace {

// The whole file when it is a regular file within the cap; opened without following a link and
// without blocking on a FIFO.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > cap) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > cap) {  // grew while being read
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<std::string> clean_prepared_message(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    std::string kept;
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('#')) continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    std::string_view trimmed = trim_unicode_whitespace(kept);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> read_prepared_message(const std::filesystem::path& git_dir) {
    auto bytes = read_regular_file(git_dir / "MERGE_MSG", kPreparedMessageLimit);
    if (!bytes) return std::nullopt;
    return clean_prepared_message(*bytes);
}

}  // namespace tsl
