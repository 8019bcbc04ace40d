/*
 * Folds byte pieces into one running 64-bit value; both fnv1a_hex forms go through the same
 * add_piece loop.
 */
#include "repository/digest.hpp"

#include <fmt/format.h>

namespace tsl {

namespace {
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
}

void Fnv1a::add_piece(std::string_view piece) {
    std::uint64_t h = value_;
    for (unsigned char c : piece) {
        h ^= c;
        h *= kFnvPrime;
    }
    // Ending the piece keeps boundaries in the digest: without it, "ab", "c" and "a", "bc" would
    // hash alike.
    h ^= 0xffu;
    h *= kFnvPrime;
    value_ = h;
}

std::string Fnv1a::hex() const { return fmt::format("{:016x}", value_); }

std::string fnv1a_hex(std::span<const std::string_view> pieces) {
    Fnv1a digest;
    for (auto piece : pieces) digest.add_piece(piece);
    return digest.hex();
}

std::string fnv1a_hex(std::initializer_list<std::string_view> pieces) {
    return fnv1a_hex(std::span<const std::string_view>(pieces.begin(), pieces.size()));
}

}  // namespace tsl
