// Object ids as the page sends them. A full id is exactly 40 (SHA-1) or 64 (SHA-256) hexadecimal
// digits of either case; readers check every id the page hands over with is_full_object_id before
// git runs and refuse others with invalid_object_id().
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tsl {

// Exactly 40 or 64 characters, each 0-9, a-f or A-F.
bool is_full_object_id(std::string_view text);

// InvalidInput "Invalid object id.", without detail or hints.
AppError invalid_object_id();

}  // namespace tsl
