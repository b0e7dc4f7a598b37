// The Blowfish rounds, for the files that run them. Everything here has internal linkage on
// purpose: a file built for a wider instruction set (blowfish_schedule_bmi.cpp) gets copies of
// its own, which the linker can never hand to code meant for any processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/force_inline.h"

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

// The third byte of a word (bits 16 to 23). Its lookup is the first one F needs, and one
// instruction instead of two (a shift and a zero extension) shortens every round of a single
// block by a cycle where the processor does it in one.
TW_FORCE_INLINE uint32_t ThirdByte(uint32_t x) {
#if defined(__BMI__) && defined(__x86_64__)
  return static_cast<uint32_t>(__builtin_ia32_bextr_u64(x, 0x0810));
#elif defined(__BMI__) && defined(__i386__)
  return __builtin_ia32_bextr_u32(x, 0x0810);
#else
  return (x >> 16) & 0xff;
#endif
}

struct Boxes {
  const uint32_t* s0;
  const uint32_t* s1;
  const uint32_t* s2;
  const uint32_t* s3;
  TW_FORCE_INLINE uint32_t F(uint32_t x) const { return ((s0[x >> 24] + s1[ThirdByte(x)]) ^ s2[(x >> 8) & 0xff]) + s3[x & 0xff]; }
};

// One block through the 16 rounds; `p` runs forwards to encrypt and backwards to decrypt.
template <bool kEncrypt>
TW_FORCE_INLINE void OneBlock(const uint32_t* p, const Boxes& s, uint32_t* left, uint32_t* right) {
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

// The key schedule's encryptions, after the key has been folded into the P-array: each depends
// on the one before and on the entries it just replaced, so they run one block at a time, with
// the rounds inlined and the block kept in registers from one to the next, as the chain of
// lookups is the whole cost.
inline void RunKeySchedule(uint32_t* p, uint32_t* const boxes[4]) {
  const Boxes s{boxes[0], boxes[1], boxes[2], boxes[3]};
  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    OneBlock<true>(p, s, &left, &right);
    p[i] = left;
    p[i + 1] = right;
  }
  for (int b = 0; b < 4; ++b) {
    uint32_t* box = boxes[b];
    for (int i = 0; i < 256; i += 2) {
      OneBlock<true>(p, s, &left, &right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

}  // namespace

// The same schedule from a file built for processors with the BMI1 instructions (only where
// TW_BLOWFISH_BMI is defined). Call it only on a processor that has them.
void RunKeyScheduleWithBmi(uint32_t* p, uint32_t* const boxes[4]);

}  // namespace tw
