#include "operations/conflict_markers.hpp"

#include <optional>
#include <string>
#include <vector>

#include "repository/registry.hpp"
#include "base/safe_files.hpp"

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

// The first kConflictScanLimit bytes of the regular file at `relative` under `root`, or none when
// any component is a symbolic link, a folder on the way is not one, the file is not a regular file,
// or something cannot be opened or read. A FIFO or device is opened without blocking and refused.
std::optional<std::string> read_working_file(const std::filesystem::path& root, std::string_view relative) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (slash == std::string_view::npos) {
            // The last component must name an entry itself: "a/", "a/." name folders.
            if (part.empty() || part == ".") return std::nullopt;
            parts.push_back(part);
            break;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return read_regular_file_below(root, parts, kConflictScanLimit, OverLimit::Truncate);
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
