// Between ISO-8859-1 bytes and UTF-8.
#include "latin1.h"

namespace hiscore {

// Bytes below 0x80 pass as they are, so an ASCII-only input comes out unchanged, byte for byte.
std::string Latin1ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // A byte of 0x80 or more becomes two bytes: for example, 0xE9 gives 0xC0|(0xE9>>6) = 0xC3,
      // then 0x80|0x29 = 0xA9.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::string Utf8ToLatin1(const char* text) {
  std::string bytes;
  // Reads up to the first zero byte, so the text must be terminated, and a zero inside it ends the
  // conversion there.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x80) {
      bytes += static_cast<char>(*p);
    } else if ((*p & 0xFE) == 0xC2 && (p[1] & 0xC0) == 0x80) {
      // The 0xFE mask admits only the leads 0xC2 and 0xC3, that is U+0080 to U+00FF; for example,
      // C3 A9 gives (0x03<<6)|0x29 = 0xE9.
      bytes += static_cast<char>(((*p & 0x1F) << 6) | (p[1] & 0x3F));
      ++p;
    } else {
      // One "?" per character; the loop stops at the terminating zero, since zero is not a
      // continuation byte.
      bytes += '?';
      while ((p[1] & 0xC0) == 0x80) ++p;  // the rest of a longer character
    }
  }
  return bytes;
}

}  // namespace hiscore
