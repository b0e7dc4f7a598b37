// Human text for the admin commands' output.
#include "admin/shown_text.h"

#include <cstdio>

#include "base/windows1252.h"

namespace hiscore {

std::string ShownText(const std::string& bytes, size_t limit) {
  std::string utf8 = Windows1252ToUtf8(bytes.substr(0, limit));
  std::string shown;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    // U+0080-U+009F are C2 80 to C2 9F in UTF-8: shown by the code point they are.
    unsigned code = c < 0x20 || c == 0x7f ? c : (c == 0xc2 && next >= 0x80 && next <= 0x9f) ? next : 0;
    if (code == 0) {
      shown += static_cast<char>(c);
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", code);
    shown += escaped;
    if (code >= 0x80) ++i;
  }
  return bytes.size() > limit ? shown + "..." : shown;
}

}  // namespace hiscore
