// Blowfish over 1 MiB in ECB (encrypt and decrypt, in place) and the key schedule of an 18-byte
// key, ours and OpenSSL's, as core_bench times them and instruction_counts counts them. Each
// function prepares its data and returns one call of the measured work.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "operation.h"
#include "core/blowfish.h"

namespace twbench::op {

constexpr size_t kMiB = 1 << 20;
inline constexpr uint8_t kBlowfishKey[18] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78,
                                             0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f, 0x00, 0x11};

inline std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  return data;
}

inline auto OursBlowfishEncrypt() {
  return [bf = tw::BlowfishCipher(kBlowfishKey, sizeof kBlowfishKey), data = Data(kMiB)]() mutable {
    bf.EncryptBlocks(data.data(), data.data(), data.size() / 8);
    benchmark::DoNotOptimize(data.data());
  };
}

inline auto OursBlowfishDecrypt() {
  return [bf = tw::BlowfishCipher(kBlowfishKey, sizeof kBlowfishKey), data = Data(kMiB)]() mutable {
    bf.DecryptBlocks(data.data(), data.data(), data.size() / 8);
    benchmark::DoNotOptimize(data.data());
  };
}

inline BF_KEY OpensslBlowfishKey() {
  BF_KEY key;
  BF_set_key(&key, sizeof kBlowfishKey, kBlowfishKey);
  return key;
}

inline auto OpensslBlowfishEncrypt() {
  return [key = OpensslBlowfishKey(), data = Data(kMiB)]() mutable {
    for (size_t i = 0; i < data.size(); i += 8) BF_ecb_encrypt(data.data() + i, data.data() + i, &key, BF_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  };
}

inline auto OpensslBlowfishDecrypt() {
  return [key = OpensslBlowfishKey(), data = Data(kMiB)]() mutable {
    for (size_t i = 0; i < data.size(); i += 8) BF_ecb_encrypt(data.data() + i, data.data() + i, &key, BF_DECRYPT);
    benchmark::DoNotOptimize(data.data());
  };
}

inline auto OursKeySchedule() {
  return [] {
    tw::BlowfishCipher bf(kBlowfishKey, sizeof kBlowfishKey);
    benchmark::DoNotOptimize(&bf);
  };
}

inline auto OpensslKeySchedule() {
  return [] {
    BF_KEY key;
    BF_set_key(&key, sizeof kBlowfishKey, kBlowfishKey);
    benchmark::DoNotOptimize(&key);
  };
}

}  // namespace twbench::op
