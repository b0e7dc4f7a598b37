// The published Blowfish block cipher: 64-bit blocks, 16 rounds, keyed once.
#pragma once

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

 private:
  uint32_t F(uint32_t x) const {
    return ((mS0[x >> 24] + mS1[(x >> 16) & 0xff]) ^ mS2[(x >> 8) & 0xff]) + mS3[x & 0xff];
  }

  std::unique_ptr<uint32_t[]> mP;
  std::unique_ptr<uint32_t[]> mS0, mS1, mS2, mS3;
};

}  // namespace tw
