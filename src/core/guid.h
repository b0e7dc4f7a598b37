// GUID text: 32 lower-case hexadecimal digits, no braces or hyphens.
#pragma once

#include <cstdint>

#include "core/str.h"

namespace tw {

// The 16 bytes read as four 32-bit words stored least significant byte first, each printed as
// eight digits, in memory order.
Str GuidText(const uint8_t bytes[16]);

// The text of a freshly made GUID. Should the system give none, one is made from a random device
// and the clock instead, still different for every call.
Str NewGuidText();

}  // namespace tw
