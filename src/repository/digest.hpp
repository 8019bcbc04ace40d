// The 64-bit FNV-1a digest that tells two readings of a repository apart: a sequence of byte
// pieces, each followed by the separator byte 0xFF, hashed and written as 16 lowercase hex digits.
// The ref listing's revision, the snapshot id and the front-end fingerprint are all this digest.
// Call fnv1a_hex with the pieces, or feed a Fnv1a piece by piece when they come one at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tsl {

class Fnv1a {
public:
    // Hashes the piece's bytes and then the separator 0xFF.
    void add_piece(std::string_view piece);
    // The value so far as 16 lowercase hexadecimal digits, leading zeros kept.
    std::string hex() const;
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ull;
};

// The digest of the pieces in order; an empty list gives cbf29ce484222325. Never fails.
std::string fnv1a_hex(std::span<const std::string_view> pieces);
std::string fnv1a_hex(std::initializer_list<std::string_view> pieces);

}  // namespace tsl
