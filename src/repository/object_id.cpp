/*
 * Checks the length before the digits, so abbreviated ids and names such as HEAD fail.
 */
#include "repository/object_id.hpp"

#include "base/text.hpp"

namespace tsl {

bool is_full_object_id(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) && is_hex(text);
}

AppError invalid_object_id() { return make_error(ErrorKind::InvalidInput, "Invalid object id."); }

}  // namespace tsl
