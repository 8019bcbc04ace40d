/*
 * Byte-level text helpers for UTF-8, whitespace, hex and decimal numbers, none of which depend on
 * the locale. The UTF-8 functions rest on decode_utf8_at, whose length is the size of the
 * character on success and the number of bytes to skip on failure, so a caller can move forward by
 * it either way. The hex and decimal parsers give nullopt on bad input, not a partial result.
 */
#include "base/text.hpp"

namespace tsl {

// Bytes outside A to Z stay as they are, so UTF-8 text remains valid and keeps its length.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

constexpr bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Requires pos < bytes.size(). On failure length covers the lead byte and the continuation bytes
// accepted so far, and is at least 1: E2 82 41 gives 2, which leaves the 41 to be decoded by
// itself.
std::optional<char32_t> decode_utf8_at(std::string_view bytes, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    length = 1;
    if (b0 < 0x80) return b0;

    // Lead byte: how many continuation bytes follow and the allowed range of the first one.
    std::size_t need = 0;
    // Narrowing the first continuation byte keeps out overlong forms (E0 80, F0 80), surrogates
    // (ED A0) and values above U+10FFFF (F4 90).
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value = 0;
    if (in(b0, 0xC2, 0xDF)) { need = 1; value = b0 & 0x1F; }
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; value = b0 & 0x0F; }
    else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) { need = 2; value = b0 & 0x0F; }
    else if (b0 == 0xED) { need = 2; hi = 0x9F; value = b0 & 0x0F; }
    else if (b0 == 0xF0) { need = 3; lo = 0x90; value = b0 & 0x07; }
    else if (in(b0, 0xF1, 0xF3)) { need = 3; value = b0 & 0x07; }
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; value = b0 & 0x07; }
    else return std::nullopt;

    for (std::size_t i = 1; i <= need; ++i) {
        if (pos + i >= bytes.size()) return std::nullopt;
        const auto b = static_cast<unsigned char>(bytes[pos + i]);
        const bool ok = i == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
        if (!ok) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        value = (value << 6) | (b & 0x3F);
        length = i + 1;
    }
    return value;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0, len = 0; pos < bytes.size(); pos += len) {
        if (!decode_utf8_at(bytes, pos, len)) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Copy the longest valid run at once; most output is plain ASCII.
        std::size_t start = pos, len = 0;
        while (pos < bytes.size() && decode_utf8_at(bytes, pos, len)) pos += len;
        out.append(bytes.substr(start, pos - start));
        if (pos < bytes.size()) {
            // One replacement stands for the whole rejected prefix, so E2 82 41 becomes U+FFFD
            // followed by A.
            decode_utf8_at(bytes, pos, len);
            out.append(kReplacement);
            pos += len;
        }
    }
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The result is a view into text, so it must not outlive the bytes behind it. Malformed bytes
// count as non-space and stop the trimming.
std::string_view trim_unicode_whitespace(std::string_view text) {
    // Leading: decode forwards.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 0;
        auto c = decode_utf8_at(text, start, len);
        if (!c || !is_unicode_whitespace(*c)) break;
        start += len;
    }
    // Trailing: step back over continuation bytes to each character's start.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && end - begin < 4 &&
               (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
            --begin;
        }
        std::size_t len = 0;
        auto c = decode_utf8_at(text, begin, len);
        // The character must end exactly at end. In "a", space, 0x80 the step back lands on the
        // space, whose length of 1 does not reach end, so nothing is trimmed.
        if (!c || begin + len != end || !is_unicode_whitespace(*c)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned bytes keep the shift from giving a negative index for values of 0x80 and above.
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Accepts both letter cases; empty text decodes to an empty string. "4a" gives 4 << 4 | 10 = 74,
// the letter J.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

bool is_hex(std::string_view text) {
    // Unlike from_hex, this refuses empty text and accepts an odd number of digits.
    if (text.empty()) return false;
    for (char c : text) {
        if (hex_value(c) < 0) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. UINT64_MAX is
        // 18446744073709551615, so 1844674407370955161 may be followed by 5 but not by 6.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace tsl
