// Lenient decimal numbers.
#include "core/lenient_number.h"

#include <cctype>

namespace tw {

int32_t ParseLenientInt(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  // One sign only: "+-5" reads no digits after the '+' and gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // Growth stops once the value passes 2147483648, the size of INT32_MIN, so a long run of
    // digits cannot overflow int64. The digits are still read, and the clamps below bring the
    // value into range: "-99999999999" gives INT32_MIN.
    if (value <= INT64_C(2147483648)) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace tw
