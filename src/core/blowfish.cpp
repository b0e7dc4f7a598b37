// Blowfish key schedule and block transforms.
//
// The rounds are written out in full, with the S-box addresses held in locals: the compiler then
// keeps them in registers instead of reloading them from the object after every store. Runs of
// blocks go four at a time: electronic code book blocks do not depend on each other, so the
// lookups of four blocks overlap instead of waiting on one another round after round.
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

struct Boxes {
  const uint32_t* s0;
  const uint32_t* s1;
  const uint32_t* s2;
  const uint32_t* s3;
  uint32_t F(uint32_t x) const { return ((s0[x >> 24] + s1[(x >> 16) & 0xff]) ^ s2[(x >> 8) & 0xff]) + s3[x & 0xff]; }
};

// One block through the 16 rounds; `p` runs forwards to encrypt and backwards to decrypt.
template <bool kEncrypt>
inline void OneBlock(const uint32_t* p, const Boxes& s, uint32_t* left, uint32_t* right) {
  uint32_t l = *left, r = *right;
#define TW_BF_PAIR(a, b)   \
  l ^= p[a];               \
  r ^= s.F(l) ^ p[b];      \
  l ^= s.F(r);
  if (kEncrypt) {
    TW_BF_PAIR(0, 1) TW_BF_PAIR(2, 3) TW_BF_PAIR(4, 5) TW_BF_PAIR(6, 7)
    TW_BF_PAIR(8, 9) TW_BF_PAIR(10, 11) TW_BF_PAIR(12, 13) TW_BF_PAIR(14, 15)
    l ^= p[16];
    r ^= p[17];
  } else {
    TW_BF_PAIR(17, 16) TW_BF_PAIR(15, 14) TW_BF_PAIR(13, 12) TW_BF_PAIR(11, 10)
    TW_BF_PAIR(9, 8) TW_BF_PAIR(7, 6) TW_BF_PAIR(5, 4) TW_BF_PAIR(3, 2)
    l ^= p[1];
    r ^= p[0];
  }
#undef TW_BF_PAIR
  *left = r;
  *right = l;
}

// Four blocks side by side through the same rounds, with the same result as one at a time.
template <bool kEncrypt>
inline void FourBlocks(const uint32_t* p, const Boxes& s, const uint8_t* in, uint8_t* data) {
  uint32_t l0 = LoadBig(in), r0 = LoadBig(in + 4);
  uint32_t l1 = LoadBig(in + 8), r1 = LoadBig(in + 12);
  uint32_t l2 = LoadBig(in + 16), r2 = LoadBig(in + 20);
  uint32_t l3 = LoadBig(in + 24), r3 = LoadBig(in + 28);
#define TW_BF_PAIR4(a, b)                                                            \
  {                                                                                  \
    uint32_t pa = p[a], pb = p[b];                                                   \
    l0 ^= pa;                                                                        \
    l1 ^= pa;                                                                        \
    l2 ^= pa;                                                                        \
    l3 ^= pa;                                                                        \
    r0 ^= s.F(l0) ^ pb;                                                              \
    r1 ^= s.F(l1) ^ pb;                                                              \
    r2 ^= s.F(l2) ^ pb;                                                              \
    r3 ^= s.F(l3) ^ pb;                                                              \
    l0 ^= s.F(r0);                                                                   \
    l1 ^= s.F(r1);                                                                   \
    l2 ^= s.F(r2);                                                                   \
    l3 ^= s.F(r3);                                                                   \
  }
  uint32_t last0, last1;
  if (kEncrypt) {
    TW_BF_PAIR4(0, 1) TW_BF_PAIR4(2, 3) TW_BF_PAIR4(4, 5) TW_BF_PAIR4(6, 7)
    TW_BF_PAIR4(8, 9) TW_BF_PAIR4(10, 11) TW_BF_PAIR4(12, 13) TW_BF_PAIR4(14, 15)
    last0 = p[16];
    last1 = p[17];
  } else {
    TW_BF_PAIR4(17, 16) TW_BF_PAIR4(15, 14) TW_BF_PAIR4(13, 12) TW_BF_PAIR4(11, 10)
    TW_BF_PAIR4(9, 8) TW_BF_PAIR4(7, 6) TW_BF_PAIR4(5, 4) TW_BF_PAIR4(3, 2)
    last0 = p[1];
    last1 = p[0];
  }
#undef TW_BF_PAIR4
  StoreBig(data, r0 ^ last1);
  StoreBig(data + 4, l0 ^ last0);
  StoreBig(data + 8, r1 ^ last1);
  StoreBig(data + 12, l1 ^ last0);
  StoreBig(data + 16, r2 ^ last1);
  StoreBig(data + 20, l2 ^ last0);
  StoreBig(data + 24, r3 ^ last1);
  StoreBig(data + 28, l3 ^ last0);
}

template <bool kEncrypt>
void Blocks(const uint32_t* p, const Boxes& s, const uint8_t* in, uint8_t* out, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) FourBlocks<kEncrypt>(p, s, in + 8 * i, out + 8 * i);
  for (; i < count; ++i) {
    uint8_t* block = out + 8 * i;
    uint32_t l = LoadBig(in + 8 * i), r = LoadBig(in + 8 * i + 4);
    OneBlock<kEncrypt>(p, s, &l, &r);
    StoreBig(block, l);
    StoreBig(block + 4, r);
  }
}

}  // namespace

BlowfishCipher::BlowfishCipher(const uint8_t* key, int keyLength)
    : mP(new uint32_t[18]),
      mS0(new uint32_t[256]),
      mS1(new uint32_t[256]),
      mS2(new uint32_t[256]),
      mS3(new uint32_t[256]) {
  uint32_t* p = mP.get();
  std::memcpy(p, kBlowfishInitP, sizeof kBlowfishInitP);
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
      p[i] ^= word;
    }
  }

  // Each encryption depends on the one before and on the entries it just replaced, so the
  // schedule runs one block at a time.
  const Boxes s{mS0.get(), mS1.get(), mS2.get(), mS3.get()};
  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    OneBlock<true>(p, s, &left, &right);
    p[i] = left;
    p[i + 1] = right;
  }
  uint32_t* boxes[4] = {mS0.get(), mS1.get(), mS2.get(), mS3.get()};
  for (uint32_t* box : boxes) {
    for (int i = 0; i < 256; i += 2) {
      OneBlock<true>(p, s, &left, &right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void BlowfishCipher::EncryptBlock(uint32_t* left, uint32_t* right) const {
  OneBlock<true>(mP.get(), Boxes{mS0.get(), mS1.get(), mS2.get(), mS3.get()}, left, right);
}

void BlowfishCipher::DecryptBlock(uint32_t* left, uint32_t* right) const {
  OneBlock<false>(mP.get(), Boxes{mS0.get(), mS1.get(), mS2.get(), mS3.get()}, left, right);
}

void BlowfishCipher::EncryptBlock(uint8_t block[8]) const { EncryptBlocks(block, block, 1); }

void BlowfishCipher::DecryptBlock(uint8_t block[8]) const { DecryptBlocks(block, block, 1); }

void BlowfishCipher::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const {
  Blocks<true>(mP.get(), Boxes{mS0.get(), mS1.get(), mS2.get(), mS3.get()}, in, out, count);
}

void BlowfishCipher::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const {
  Blocks<false>(mP.get(), Boxes{mS0.get(), mS1.get(), mS2.get(), mS3.get()}, in, out, count);
}

}  // namespace tw
