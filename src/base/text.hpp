// Text helpers shared by the core: lossy UTF-8 decoding, the Unicode White_Space set, hexadecimal.
// Git prints bytes; everything that crosses the IPC boundary is text. These helpers are the one
// place where bytes become text, so every caller replaces invalid sequences the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsl {

// The text with A-Z turned to a-z; every other byte stays.
std::string ascii_lower(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8 with each maximal ill-formed subsequence replaced by one U+FFFD
// (the Unicode standard's recommended practice).
std::string lossy_utf8(std::string_view bytes);

// Whether a code point belongs to Unicode's White_Space property.
bool is_unicode_whitespace(char32_t c);

// The text without White_Space characters at either end (the text is read as UTF-8; invalid
// sequences are never trimmed).
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text is empty or only White_Space.
inline bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Lowercase hexadecimal, two digits per byte.
std::string to_hex(std::string_view bytes);

// The bytes of an even-length text of hexadecimal digits (either case); none otherwise.
std::optional<std::string> from_hex(std::string_view hex);

// True when every character is an ASCII hexadecimal digit (either case) and the text is not empty.
bool is_hex(std::string_view text);

// A strict decimal parse of a whole text: digits only, no sign, no blanks, no overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// Reads one UTF-8 character at `pos`. Sets `length` to the bytes it covers (at least 1) and returns
// the code point, or none for an ill-formed subsequence of `length` bytes.
std::optional<char32_t> decode_utf8_at(std::string_view bytes, std::size_t pos, std::size_t& length);

}  // namespace tsl
