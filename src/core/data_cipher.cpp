// The data cipher's binary and text forms.
#include "core/data_cipher.h"

#include <cstdint>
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

  const uint8_t* plain = static_cast<const uint8_t*>(in);
  // The output is written from the front while later input is still to be read (and the text
  // form is longer than its input), so input that shares bytes with the output is copied first;
  // except the binary form in place, where each block is read before it is written.
  std::vector<uint8_t> copy;
  auto inStart = reinterpret_cast<uintptr_t>(in);
  auto outStart = reinterpret_cast<uintptr_t>(out);
  bool inPlace = !textForm && inStart == outStart;
  if (n > 0 && !inPlace && inStart < outStart + static_cast<uintptr_t>(needed) &&
      outStart < inStart + static_cast<uintptr_t>(n)) {
    copy.assign(plain, plain + n);
    plain = copy.data();
  }
  size_t whole = static_cast<size_t>(n / 8);  // blocks made of input bytes only
  uint8_t last[8];
  int rest = n % 8;
  if (rest > 0) std::memcpy(last, plain + 8 * whole, static_cast<size_t>(rest));
  std::memset(last + rest, pad, static_cast<size_t>(8 - rest));

  if (!textForm) {
    // Straight from the input into the output: no copy of the bytes on the way.
    uint8_t* bytes = static_cast<uint8_t*>(out);
    mBlowfish.EncryptBlocks(plain, bytes, whole);
    mBlowfish.EncryptBlocks(last, bytes + 8 * whole, 1);
    return 0;
  }
  // The text form goes through a small buffer, a whole number of Base64 groups at a time (24
  // bytes are 3 blocks and 8 groups), so the text is the same as one encoding of all blocks.
  char* text = static_cast<char*>(out);
  uint8_t chunk[24 * 64];
  constexpr size_t kChunkBlocks = sizeof chunk / 8;
  size_t total = whole + 1;
  for (size_t b = 0; b < total;) {
    size_t count = total - b < kChunkBlocks ? total - b : kChunkBlocks;
    size_t fromInput = b + count <= whole ? count : whole - b;
    mBlowfish.EncryptBlocks(plain + 8 * b, chunk, fromInput);
    if (fromInput < count) mBlowfish.EncryptBlocks(last, chunk + 8 * fromInput, 1);
    text += Base64Encode(text, chunk, static_cast<int>(8 * count));
    b += count;
  }
  *text = '\0';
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

  // The pad count is the last decrypted byte: only the block that holds it is decrypted to learn
  // the size, so that asking first costs one block, not the whole text.
  size_t whole = static_cast<size_t>(n / 8);
  int rest = n % 8;
  size_t lastBlock = static_cast<size_t>((n - 1) / 8);
  uint8_t last[8] = {};
  std::memcpy(last, bytes + 8 * lastBlock, static_cast<size_t>(rest > 0 ? rest : 8));
  mBlowfish.DecryptBlocks(last, last, 1);
  int pad = last[(n - 1) % 8];
  int needed = pad > n ? 0 : n - pad;
  if (out == nullptr || outSize < needed) return needed;
  if (needed == 0) return 0;

  // Whole blocks that fit go straight into the output; the block the output ends in goes
  // through `last` (it was decrypted above when it is the final block).
  uint8_t* plain = static_cast<uint8_t*>(out);
  size_t direct = static_cast<size_t>(needed / 8);
  if (direct > whole) direct = whole;
  mBlowfish.DecryptBlocks(bytes, plain, direct);
  int tail = needed - static_cast<int>(8 * direct);
  if (tail > 0) {
    if (direct != lastBlock) {
      std::memcpy(last, bytes + 8 * direct, 8);  // a whole block: the tail ends before the final one
      mBlowfish.DecryptBlocks(last, last, 1);
    }
    std::memcpy(plain + 8 * direct, last, static_cast<size_t>(tail));
  }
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
