// The data cipher's binary and text forms.
#include "core/data_cipher.h"

#include <cstring>
#include <vector>

#include "core/base64.h"

namespace tw {
namespace {

std::vector<uint8_t> DecodeKey(const Str& keyText) {
  int length = keyText.Length();
  std::vector<uint8_t> key(static_cast<size_t>(Base64DecodedCapacity(length)), 0);
  if (!key.empty()) Base64Decode(key.data(), keyText.CStr(), length);
  return key;
}

int RoundUpToBlock(int n) { return (n + 7) / 8 * 8; }

}  // namespace

DataCipher::DataCipher(const Str& keyText) : DataCipher(DecodeKey(keyText)) {}

DataCipher::DataCipher(const std::vector<uint8_t>& key)
    : mBlowfish(key.data(), static_cast<int>(key.size())) {}

int DataCipher::Encrypt(const void* in, int n, void* out, int outSize, bool textForm) const {
  if (n < 0) n = 0;
  int pad = 8 - n % 8;
  int m = n + pad;
  int needed = textForm ? Base64EncodedLength(m) + 1 : m;
  if (out == nullptr || outSize < needed) return needed;

  std::vector<uint8_t> blocks(static_cast<size_t>(m));
  if (n > 0) std::memcpy(blocks.data(), in, static_cast<size_t>(n));
  std::memset(blocks.data() + n, pad, static_cast<size_t>(pad));
  for (int i = 0; i < m; i += 8) mBlowfish.EncryptBlock(blocks.data() + i);

  if (textForm) {
    char* text = static_cast<char*>(out);
    int written = Base64Encode(text, blocks.data(), m);
    text[written] = '\0';
  } else {
    std::memcpy(out, blocks.data(), static_cast<size_t>(m));
  }
  return 0;
}

int DataCipher::Decrypt(const void* in, int n, void* out, int outSize, bool textForm) const {
  if (n < 0) n = 0;
  std::vector<uint8_t> decoded;
  const uint8_t* bytes = static_cast<const uint8_t*>(in);
  if (textForm) {
    decoded.assign(static_cast<size_t>(Base64DecodedCapacity(n)), 0);
    n = decoded.empty() ? 0 : Base64Decode(decoded.data(), static_cast<const char*>(in), n);
    bytes = decoded.data();
  }
  if (n == 0) return 0;

  std::vector<uint8_t> blocks(static_cast<size_t>(RoundUpToBlock(n)), 0);
  std::memcpy(blocks.data(), bytes, static_cast<size_t>(n));
  for (size_t i = 0; i < blocks.size(); i += 8) mBlowfish.DecryptBlock(blocks.data() + i);
  int pad = blocks[static_cast<size_t>(n - 1)];
  int needed = pad > n ? 0 : n - pad;
  if (out == nullptr || outSize < needed) return needed;
  if (needed > 0) std::memcpy(out, blocks.data(), static_cast<size_t>(needed));
  return 0;
}

Str DataCipher::EncryptText(const char* text, int length) const {
  if (length < 0) length = 0;
  std::vector<char> plain(static_cast<size_t>(length) + 1, '\0');
  if (text != nullptr && length > 0) std::memcpy(plain.data(), text, static_cast<size_t>(length));
  int needed = Encrypt(plain.data(), length + 1, nullptr, 0, true);
  std::vector<char> out(static_cast<size_t>(needed));
  Encrypt(plain.data(), length + 1, out.data(), needed, true);
  return Str(out.data());
}

Str DataCipher::DecryptText(const char* text, int length) const {
  int needed = Decrypt(text, length, nullptr, 0, true);
  // One more byte than the result, always zero, so the text ends within the decrypted bytes.
  std::vector<char> out(static_cast<size_t>(needed) + 1, '\0');
  if (needed > 0) Decrypt(text, length, out.data(), needed, true);
  return Str(out.data());
}

}  // namespace tw
