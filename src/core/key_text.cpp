// Checking a key text against what the data cipher makes of it.
#include "core/key_text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base64.h"

namespace tw {

KeyTextProblem CheckKeyText(const char* text, int length) {
  if (text == nullptr || length <= 0) return KeyTextProblem::kEmpty;
  // The decoder reads a "=" inside the text as zero bits and goes on; a key made by a Base64
  // encoder has its one or two "=" at the end only.
  int end = length;
  while (end > 0 && length - end < 2 && text[end - 1] == '=') --end;
  for (int i = 0; i < end; ++i) {
    if (text[i] == '=') return KeyTextProblem::kNotBase64;
  }
  // The key is every byte the decoder writes, the zero bytes of the padding included.
  std::vector<uint8_t> key(static_cast<size_t>(Base64DecodedCapacity(length)), 0);
  if (Base64Decode(key.data(), text, length) == 0) return KeyTextProblem::kNotBase64;
  for (uint8_t byte : key) {
    if (byte != 0) return KeyTextProblem::kNone;
  }
  return KeyTextProblem::kOnlyZeroBytes;
}

const char* KeyTextProblemPhrase(KeyTextProblem problem) {
  switch (problem) {
    case KeyTextProblem::kEmpty: return "is empty";
    case KeyTextProblem::kNotBase64: return "is not Base64 text";
    case KeyTextProblem::kOnlyZeroBytes: return "decodes to zero bytes only";
    default: return "";
  }
}

}  // namespace tw
