/*
 * Parses a NUL-separated configuration listing into key and value pairs in printed order, then
 * answers lookups from that list without running git again. A lookup goes through last, and flag
 * passes what it finds to parse_git_bool. The nested optional keeps two cases apart: an outer
 * nullopt means the key is absent, an inner one means the key stood without a value, which counts
 * as true.
 */
#include "repository/config_list.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tsl {
namespace {

// An integer as git_parse_int reads it: optional sign, decimal digits, one optional unit letter.
std::optional<bool> integer_is_nonzero(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    if (!text.empty()) {
        const char unit = static_cast<char>(text.back() | 0x20);
        if (unit == 'k' || unit == 'm' || unit == 'g') text.remove_suffix(1);
    }
    if (text.empty()) return std::nullopt;
    bool nonzero = false;
    // No number is computed, so a long run of digits cannot overflow: "0k" loses its unit and
    // gives false, "-10" gives true, and "1x" gives nullopt.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        nonzero = nonzero || c != '0';
    }
    return nonzero;
}

}  // namespace

GitConfigList::GitConfigList(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view record = bytes.substr(start, end - start);
        start = end + 1;
        if (record.empty()) continue;
        const std::size_t newline = record.find('\n');
        if (newline == std::string_view::npos) {
            entries_.emplace_back(lossy_utf8(record), std::nullopt);
        } else {
            entries_.emplace_back(lossy_utf8(record.substr(0, newline)), lossy_utf8(record.substr(newline + 1)));
        }
    }
}

std::optional<std::optional<std::string>> GitConfigList::last(std::string_view key) const {
    // Searching from the back makes the latest entry win when a key occurs more than once.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->first == key) return it->second;
    return std::nullopt;
}

Result<bool> GitConfigList::flag(std::string_view key) const {
    const auto value = last(key);
    if (!value) return false;
    if (auto parsed = parse_git_bool(*value)) return *parsed;
    // A bare key parses as true, so the inner optional holds a text whenever this line is reached.
    return fail(ErrorKind::GitFailed, fmt::format("fatal: bad boolean config value '{}' for '{}'", **value, key));
}

std::optional<bool> parse_git_bool(const std::optional<std::string>& value) {
    if (!value) return true;
    const std::string text = ascii_lower(*value);
    if (text.empty()) return false;
    if (text == "true" || text == "yes" || text == "on") return true;
    if (text == "false" || text == "no" || text == "off") return false;
    return integer_is_nonzero(text);
}

}  // namespace tsl
