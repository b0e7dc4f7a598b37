// Numbers read leniently from text, as attribute values are: leading white space and one sign
// allowed, reading stops at the first other character, no digits give 0. Values beyond the
// 32-bit range stop at its ends.
#pragma once

#include <cstdint>

namespace tw {

int32_t ParseLenientInt(const char* text);

}  // namespace tw
