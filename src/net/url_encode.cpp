// Form encoding.
#include "net/url_encode.h"

#include <cstring>
#include <string>

namespace tw {

Str UrlEncode(const char* value) {
  if (value == nullptr) return Str();
  static const char kEncoded[] = " \"#$%&+,/:;<=>?@[\\]^`{|}";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::strlen(value));
  for (const char* p = value; *p != '\0'; ++p) {
    // The loop stops at the terminator, so strchr never matches kEncoded's own zero byte, and only
    // the listed characters get escaped.
    if (std::strchr(kEncoded, *p) != nullptr) {
      unsigned char c = static_cast<unsigned char>(*p);
      out += '%';
      // The high nibble comes first, then the low one, so '&' (38) becomes "%26".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += *p;
    }
  }
  return Str(out.c_str());
}

}  // namespace tw
