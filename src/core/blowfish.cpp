// Blowfish key schedule and block transforms.
//
// The rounds themselves are in blowfish_rounds.h.
#include "core/blowfish.h"

#include <atomic>
#include <cstring>

#include "core/blowfish_rounds.h"
#include "core/blowfish_tables.h"

namespace tw {
namespace {

// Builds a Blowfish cipher. The constructor copies the published starting P-array and S-boxes into
// heap arrays of its own, XORs the key bytes cyclically into the P-array, then runs the key
// schedule, either the BMI1 build or the plain one as ScheduleWithBmi decides. The block methods
// hand those arrays as Boxes to the round templates, and the byte forms take the multi-block path
// with a count of one. This relaxed atomic flag is shared by every cipher, so that tests can turn
// off the processor-specific schedule.
std::atomic<bool> gProcessorSpecificCode{true};

// Whether to run the key schedule built for BMI1: this build has it, the processor has the
// instructions, and tests have not turned it off.
bool ScheduleWithBmi() {
#if defined(TW_BLOWFISH_BMI)
  // The processor is asked only once per process, but the flag is read on every call, so a change
  // affects the next cipher built.
  static const bool processorHasBmi = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") != 0;
  }();
  return processorHasBmi && gProcessorSpecificCode.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

}  // namespace

void BlowfishCipher::AllowProcessorSpecificCode(bool allowed) {
  gProcessorSpecificCode.store(allowed, std::memory_order_relaxed);
}

bool BlowfishCipher::UsesProcessorSpecificCode() { return ScheduleWithBmi(); }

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
    // k wraps to 0 at keyLength. With a 5-byte key, word 0 takes bytes 0-3 and word 1 takes bytes
    // 4, 0, 1, 2.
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

  uint32_t* const boxes[4] = {mS0.get(), mS1.get(), mS2.get(), mS3.get()};
  // Without TW_BLOWFISH_BMI, ScheduleWithBmi is always false, so the empty branch is never taken.
  if (ScheduleWithBmi()) {
#if defined(TW_BLOWFISH_BMI)
    RunKeyScheduleWithBmi(p, boxes);
#endif
  } else {
    RunKeySchedule(p, boxes);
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
