#include "base/ids.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace tsl {

namespace {

// libsodium must be initialised once before its random source is used; without it there is no
// secure randomness to hand out, so the process cannot go on.
void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("ids: libsodium could not be initialised\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

template <class Duration>
std::int64_t since_epoch() {
    const auto count = std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::int64_t>(count);
}

}  // namespace

std::string new_uuid() {
    ensure_sodium();
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::int64_t unix_seconds_now() { return since_epoch<std::chrono::seconds>(); }

std::int64_t unix_millis_now() { return since_epoch<std::chrono::milliseconds>(); }

}  // namespace tsl
