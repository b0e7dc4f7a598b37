// GUID texts.
#include "core/guid.h"

#include "platform/platform.h"

namespace tw {

Str GuidText(const uint8_t bytes[16]) {
  uint32_t words[4];
  for (int w = 0; w < 4; ++w) {
    const uint8_t* b = bytes + 4 * w;
    words[w] = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  }
  Str text;
  text.Format("%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
  return text;
}

Str NewGuidText() {
  uint8_t bytes[16] = {};
  if (!platform::NewGuid(bytes)) {
    for (uint8_t& b : bytes) b = 0;
  }
  return GuidText(bytes);
}

}  // namespace tw
