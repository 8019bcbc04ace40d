/*
 * Converts paths between raw bytes, the RepoPath record and JSON. Bytes that are valid UTF-8
 * travel in display alone; others also get a hex copy, which takes precedence when the bytes are
 * recovered. Reading JSON checks only the shape of the record. The rules for the path itself are
 * applied in repo_path_bytes, so a record that parsed may still be refused there.
 */
#include "base/repo_path.hpp"

#include "base/json_reader.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

AppError invalid_path() { return make_error(ErrorKind::InvalidInput, "Invalid repository path."); }

// True when a slash-separated component is exactly "..".
bool has_parent_component(std::string_view bytes) {
    // For a/../b the components are a, then .., which ends the search; a..b passes because whole
    // components are compared. After a trailing slash start equals the size, where substr still
    // gives an empty component instead of throwing.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = bytes.find('/', start);
        const std::string_view component = bytes.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (component == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

constexpr std::string_view kExpected = "struct RepoPath";
constexpr std::string_view kExpectedElements = "struct RepoPath with 2 elements";

// rawHex as the record carries it: absent, null, or a string.
std::expected<std::optional<std::string>, std::string> read_raw_hex(const nlohmann::json& value) {
    // Null gives the same empty optional as an absent key.
    if (value.is_null()) return std::optional<std::string>();
    auto text = read_json_string(value);
    if (!text) return std::unexpected(std::move(text).error());
    return std::optional<std::string>(std::move(*text));
}

// Fields are checked in key order ("display" before "rawHex"); a missing display is reported last.
std::expected<RepoPath, std::string> repo_path_from_object(const nlohmann::json& value) {
    // Keys other than display and rawHex are ignored.
    RepoPath path;
    const auto display = value.find("display");
    if (display != value.end()) {
        auto text = read_json_string(*display);
        if (!text) return std::unexpected(std::move(text).error());
        path.display = std::move(*text);
    }
    if (const auto raw = value.find("rawHex"); raw != value.end()) {
        auto hex = read_raw_hex(*raw);
        if (!hex) return std::unexpected(std::move(hex).error());
        path.raw_hex = std::move(*hex);
    }
    if (display == value.end()) return std::unexpected(missing_field_text("display"));
    return path;
}

std::expected<RepoPath, std::string> repo_path_from_array(const nlohmann::json& value) {
    if (value.empty()) return std::unexpected(invalid_length_text(0, kExpectedElements));
    auto text = read_json_string(value[0]);
    if (!text) return std::unexpected(std::move(text).error());
    RepoPath path{std::move(*text), std::nullopt};
    if (value.size() >= 2) {
        auto hex = read_raw_hex(value[1]);
        if (!hex) return std::unexpected(std::move(hex).error());
        path.raw_hex = std::move(*hex);
    }
    // Checked after the first two elements are read, so a wrong type there is reported first.
    // ["a", null, 1] gets as far as this line and is refused with length 3.
    if (value.size() > 2) return std::unexpected(invalid_length_text(value.size(), "fewer elements in array"));
    return path;
}

}  // namespace

RepoPath repo_path_from_bytes(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return RepoPath{std::string(bytes), std::nullopt};
    // The single byte 0xFF gives U+FFFD as display and "ff" as raw_hex.
    return RepoPath{lossy_utf8(bytes), to_hex(bytes)};
}

Result<std::string> repo_path_bytes(const RepoPath& path) {
    std::string bytes;
    // When raw_hex is set, display is not consulted, even if raw_hex is empty and so decodes to no
    // bytes. The checks below see the decoded bytes, so a raw_hex of 2e2e is refused just like a
    // display of "..".
    if (path.raw_hex) {
        auto decoded = from_hex(*path.raw_hex);
        if (!decoded) return fail(invalid_path());
        bytes = std::move(*decoded);
    } else {
        bytes = path.display;
    }
    if (bytes.empty()) return fail(invalid_path());
    // A C string ends at its first NUL, so a path holding one would be cut short when passed on
    // that way.
    if (bytes.find('\0') != std::string::npos) return fail(invalid_path());
    if (bytes.front() == '/') return fail(invalid_path());
    if (has_parent_component(bytes)) return fail(invalid_path());
    return bytes;
}

nlohmann::ordered_json repo_path_to_json(const RepoPath& path) {
    nlohmann::ordered_json out;
    out["display"] = path.display;
    if (path.raw_hex) out["rawHex"] = *path.raw_hex;
    return out;
}

std::expected<RepoPath, std::string> repo_path_from_json(const nlohmann::json& value) {
    if (value.is_object()) return repo_path_from_object(value);
    if (value.is_array()) return repo_path_from_array(value);
    return std::unexpected(invalid_type_text(value, kExpected));
}

}  // namespace tsl
