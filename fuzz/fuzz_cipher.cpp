// Base64 decoding and the cipher's text form: any text, with a fixed key.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/data_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tw::DataCipher cipher{tw::Str("c2VjcmV0a2V5")};
  const char* text = reinterpret_cast<const char*>(data);
  int n = static_cast<int>(size);
  // The buffer is one byte past the decoded capacity, so a decoder that writes beyond its stated
  // bound still writes inside the vector, and the count check below traps on it.
  std::vector<uint8_t> decoded(static_cast<size_t>(tw::Base64DecodedCapacity(n)) + 1);
  int count = tw::Base64Decode(decoded.data(), text, n);
  if (count < 0 || count > tw::Base64DecodedCapacity(n)) __builtin_trap();
  // With no buffer and zero room, the return value is used as the size needed. A second call given
  // exactly that room must return zero, or the harness traps.
  int needed = cipher.Decrypt(text, n, nullptr, 0, true);
  std::vector<uint8_t> out(static_cast<size_t>(needed) + 1);
  if (cipher.Decrypt(text, n, out.data(), needed, true) != 0) __builtin_trap();
  // Fuzzer bytes carry no terminator, so DecryptText gets a NUL-terminated copy.
  tw::Str back = cipher.DecryptText(std::string(text, size).c_str(), n);
  (void)back;
  return 0;
}
