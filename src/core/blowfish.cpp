// Blowfish key schedule and block transforms.
#include "core/blowfish.h"

#include <cstring>

#include "core/blowfish_tables.h"

namespace tw {
namespace {

inline uint32_t LoadBig(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreBig(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

BlowfishCipher::BlowfishCipher(const uint8_t* key, int keyLength)
    : mP(new uint32_t[18]),
      mS0(new uint32_t[256]),
      mS1(new uint32_t[256]),
      mS2(new uint32_t[256]),
      mS3(new uint32_t[256]) {
  std::memcpy(mP.get(), kBlowfishInitP, sizeof kBlowfishInitP);
  std::memcpy(mS0.get(), kBlowfishInitS[0], sizeof kBlowfishInitS[0]);
  std::memcpy(mS1.get(), kBlowfishInitS[1], sizeof kBlowfishInitS[1]);
  std::memcpy(mS2.get(), kBlowfishInitS[2], sizeof kBlowfishInitS[2]);
  std::memcpy(mS3.get(), kBlowfishInitS[3], sizeof kBlowfishInitS[3]);

  if (key != nullptr && keyLength > 0) {
    int k = 0;
    for (int i = 0; i < 18; ++i) {
      uint32_t word = 0;
      for (int b = 0; b < 4; ++b) {
        word = (word << 8) | key[k];
        if (++k == keyLength) k = 0;
      }
      mP[i] ^= word;
    }
  }

  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptBlock(&left, &right);
    mP[i] = left;
    mP[i + 1] = right;
  }
  uint32_t* boxes[4] = {mS0.get(), mS1.get(), mS2.get(), mS3.get()};
  for (uint32_t* box : boxes) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(&left, &right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void BlowfishCipher::EncryptBlock(uint32_t* left, uint32_t* right) const {
  const uint32_t* p = mP.get();
  uint32_t l = *left, r = *right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= F(l);
    r ^= p[i + 1];
    l ^= F(r);
  }
  l ^= p[16];
  r ^= p[17];
  *left = r;
  *right = l;
}

void BlowfishCipher::DecryptBlock(uint32_t* left, uint32_t* right) const {
  const uint32_t* p = mP.get();
  uint32_t l = *left, r = *right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= F(l);
    r ^= p[i - 1];
    l ^= F(r);
  }
  l ^= p[1];
  r ^= p[0];
  *left = r;
  *right = l;
}

void BlowfishCipher::EncryptBlock(uint8_t block[8]) const {
  uint32_t l = LoadBig(block), r = LoadBig(block + 4);
  EncryptBlock(&l, &r);
  StoreBig(block, l);
  StoreBig(block + 4, r);
}

void BlowfishCipher::DecryptBlock(uint8_t block[8]) const {
  uint32_t l = LoadBig(block), r = LoadBig(block + 4);
  DecryptBlock(&l, &r);
  StoreBig(block, l);
  StoreBig(block + 4, r);
}

}  // namespace tw
