/*
 * Turns the raw bytes of MERGE_MSG into a commit message: they are read under the size cap,
 * decoded, stripped of comment lines and trimmed.
 */
#include "repository/merge_message.hpp"

#include "repository/git_files.hpp"
#include "base/text.hpp"

namespace tsl {


std::optional<std::string> clean_prepared_message(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    std::string kept;
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Only a CRLF ending loses its carriage return here; one on an unterminated last line is
        // left for the trim.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Only the first column counts, so " # x" stays.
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
    auto bytes = read_git_dir_file(git_dir, "MERGE_MSG", kPreparedMessageLimit);
    if (!bytes) return std::nullopt;
    return clean_prepared_message(*bytes);
}

}  // namespace tsl
