// DataCipher: Blowfish keyed from a Base64 key text, used block by block with a count-valued pad,
// in a binary form (the score file) and a Base64 text form (movie text, submitted scores).
#pragma once

#include <cstdint>
#include <vector>

#include "core/blowfish.h"
#include "core/str.h"

namespace tw {

class DataCipher {
 public:
  // The key is the whole decoded buffer (Base64DecodedCapacity of the text), so each "=" at the
  // end of the key text, written or implied, adds a zero key byte. Stored files depend on this.
  explicit DataCipher(const Str& keyText);

  // Both operations follow the call-twice convention: they write only when `out` is given and
  // `outSize` is at least the needed size, and then return 0; otherwise they write nothing and
  // return the needed size.
  //
  // Encrypt: pads n bytes with 1 to 8 bytes of the pad length and encrypts each block. The text
  // form is the Base64 of that, followed by one zero byte. The input and the output may share
  // bytes: the input is then copied first, except in the binary form when `out` is `in` itself
  // (encrypting in place, with room for the pad after the input), which needs no copy.
  int Encrypt(const void* in, int n, void* out, int outSize, bool textForm) const;
  // Decrypt: the binary form decrypts n bytes (a partial last block is zero-filled) and drops as
  // many bytes as the last decrypted byte says (all of them when it says more than n). The text
  // form first decodes n Base64 characters. No zero byte is added. The binary form may decrypt in
  // place (`out` is `in`).
  int Decrypt(const void* in, int n, void* out, int outSize, bool textForm) const;

  // The encrypted text form of `length` bytes of `text` followed by their terminating zero byte.
  Str EncryptText(const char* text, int length) const;
  // The text that EncryptText encrypted: the decrypted bytes of a Base64 text up to their first
  // zero byte, or all of them when they hold none. Never reaches past the decrypted bytes.
  Str DecryptText(const char* text, int length) const;

 private:
  explicit DataCipher(const std::vector<uint8_t>& key);

  BlowfishCipher mBlowfish;
};

}  // namespace tw
