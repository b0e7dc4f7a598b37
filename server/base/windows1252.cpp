// Between windows-1252 bytes and UTF-8.
#include "windows1252.h"

#include <cstdint>

namespace hiscore {
namespace {

// The characters of 0x80-0x9F; 0 where the code page defines none.
const uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes 1 to 3 bytes, which covers every value its callers pass: a byte, a uint16_t table entry,
// or 0xFFFD. For example, 0x20AC gives E2 82 AC.
void AppendUtf8(uint32_t c, std::string* text) {
  if (c < 0x80) {
    *text += static_cast<char>(c);
  } else if (c < 0x800) {
    *text += static_cast<char>(0xC0 | (c >> 6));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *text += static_cast<char>(0xE0 | (c >> 12));
    *text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next character of UTF-8 text at `*p` (moved past it); false when malformed.
bool NextCharacter(const unsigned char*& p, const unsigned char* end, uint32_t* c) {
  unsigned char lead = *p++;
  // The count of continuation bytes follows from the lead's pattern: 0xxxxxxx needs 0, 110xxxxx
  // needs 1, 1110xxxx needs 2, 11110xxx needs 3. A stray continuation byte or a lead of 0xF8 or
  // above gives -1.
  int more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
  if (more < 0 || end - p < more) return false;
  // The lead keeps 0x3F>>more of its bits: 5 bits (0x1F) for two-byte forms, 4 for three-byte
  // forms, 3 for four-byte forms.
  uint32_t value = more == 0 ? lead : lead & (0x3F >> more);
  for (int i = 0; i < more; ++i, ++p) {
    if ((*p & 0xC0) != 0x80) return false;
    value = (value << 6) | (*p & 0x3F);
  }
  static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 decodes to 0, which is under 0x80), values past U+10FFFF, and
  // surrogates.
  if (value < kSmallest[more] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *c = value;
  return true;
}

}  // namespace

std::string Windows1252ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char b : bytes) {
    uint32_t c = b;
    // Only 0x80 to 0x9F need the table, indexed by b-0x80; an empty slot shows as U+FFFD. Every
    // other byte is its own code point.
    if (b >= 0x80 && b < 0xA0) c = kHighControls[b - 0x80] != 0 ? kHighControls[b - 0x80] : 0xFFFD;
    AppendUtf8(c, &text);
  }
  return text;
}

bool Utf8ToWindows1252(const std::string& text, std::string* bytes) {
  // The output is cleared first; on false it holds the bytes converted before the failure.
  bytes->clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    uint32_t c = 0;
    if (!NextCharacter(p, end, &c)) return false;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      *bytes += static_cast<char>(c);
      continue;
    }
    int found = -1;
    for (int i = 0; i < 32 && found < 0; ++i) {
      // Empty slots are skipped. A match at index i becomes byte 0x80+i, the reverse of the lookup
      // in Windows1252ToUtf8.
      if (kHighControls[i] != 0 && kHighControls[i] == c) found = i;
    }
    if (found < 0) return false;
    *bytes += static_cast<char>(0x80 + found);
  }
  return true;
}

std::string FoldWindows1252Case(const std::string& bytes) {
  std::string folded = bytes;
  // Each byte maps to one byte, so the folded text keeps the length of the original.
  for (char& ch : folded) {
    unsigned char b = static_cast<unsigned char>(ch);
    // These move up 0x20 (for example, 0xC9 becomes 0xE9); 0xD7 has no small form and is left as
    // it is.
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) {
      b += 0x20;
    } else if (b == 0x8A || b == 0x8C || b == 0x8E) {
      // Each of these capitals sits 0x10 below its small form, so 0x8A becomes 0x9A.
      b += 0x10;  // Š Œ Ž
    } else if (b == 0x9F) {
      b = 0xFF;  // Ÿ
    }
    ch = static_cast<char>(b);
  }
  return folded;
}

}  // namespace hiscore
