// Identifiers and clocks shared by the core.
#pragma once

#include <cstdint>
#include <string>

namespace tsl {

// A random version-4 UUID from the system's secure random source, as 32 lowercase hex digits.
std::string new_uuid();

// Whole seconds since the Unix epoch (0 when the clock is before it).
std::int64_t unix_seconds_now();
// Milliseconds since the Unix epoch (0 when the clock is before it).
std::int64_t unix_millis_now();

}  // namespace tsl
