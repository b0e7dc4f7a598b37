// Form encoding of field values for a URL's query.
#pragma once

#include "core/str.h"

namespace tw {

// Replaces the 24 characters space " # $ % & + , / : ; < = > ? @ [ \ ] ^ ` { | } by a percent
// sign and two upper-case hexadecimal digits; every other byte, bytes of 128 and above and control
// characters included, is copied unchanged. Null gives the empty text.
Str UrlEncode(const char* value);

}  // namespace tw
