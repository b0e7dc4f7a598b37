// The published Blowfish block cipher: 64-bit blocks, 16 rounds, keyed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tw {

class BlowfishCipher {
 public:
  // Runs the published key schedule over `key`, taking its bytes cyclically (only the first 72
  // count). An empty key XORs nothing into the P-array, so it acts as an all-zero key; no byte
  // outside `key` is ever read.
  BlowfishCipher(const uint8_t* key, int keyLength);
  BlowfishCipher(const BlowfishCipher&) = delete;
  BlowfishCipher& operator=(const BlowfishCipher&) = delete;

  void EncryptBlock(uint32_t* left, uint32_t* right) const;
  void DecryptBlock(uint32_t* left, uint32_t* right) const;

  // Bytes 0-3 are the left half and 4-7 the right, most significant byte first.
  void EncryptBlock(uint8_t block[8]) const;
  void DecryptBlock(uint8_t block[8]) const;
  // The same over `count` consecutive blocks, from `in` to `out` (which may be `in` itself, but
  // must not overlap it otherwise); the bytes are those of one block at a time.
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const;
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const;

  // The key schedule runs a variant built for the processor's wider instruction set where this
  // build has one and the processor can run it. Tests turn that off to hold the plain code to
  // the same results, and ask whether the variant is in use.
  static void AllowProcessorSpecificCode(bool allowed);
  static bool UsesProcessorSpecificCode();

 private:
  std::unique_ptr<uint32_t[]> mP;
  std::unique_ptr<uint32_t[]> mS0, mS1, mS2, mS3;
};

}  // namespace tw
