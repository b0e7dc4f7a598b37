// Blowfish and Base64, ours beside OpenSSL's: ECB over 1 MiB (ours as the data cipher runs it,
// several blocks at a time, and one block at a time for reference), the key schedule of an
// 18-byte key, and Base64 encoding and decoding of 1 MiB.
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "core/base64.h"
#include "core/blowfish.h"
#include "bench_ratios.h"
#include "cipher_operations.h"

namespace {

using twbench::op::Data;
using twbench::op::kMiB;
// Binds to the same 18-byte key the shared operations use, so the one-block variants schedule
// exactly the key their multi-block counterparts do.
const uint8_t (&kKey)[18] = twbench::op::kBlowfishKey;

using twbench::Time;

void OursBlowfishEncrypt(benchmark::State& state) {
  Time(state, twbench::op::OursBlowfishEncrypt());
  // Each iteration covers the whole 1 MiB, so bytes processed is iterations times kMiB. For
  // example, 500 iterations report 500 MiB, and the table shows throughput beside the time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

// A reference figure with no peer in the ratios. It uses the same buffer, but one EncryptBlock
// call per 8-byte block, which is 131072 calls per MiB. The buffer is never reset, so each
// iteration encrypts the previous iteration's output.
void OursBlowfishEncryptOneBlock(benchmark::State& state) {
  tw::BlowfishCipher bf(kKey, sizeof kKey);
  std::vector<uint8_t> data = Data(kMiB);
  for (auto _ : state) {
    for (size_t i = 0; i < data.size(); i += 8) bf.EncryptBlock(data.data() + i);
    // Passing the buffer's pointer to DoNotOptimize keeps the compiler from discarding the
    // in-place writes as unused.
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void OpensslBlowfishEncrypt(benchmark::State& state) {
  Time(state, twbench::op::OpensslBlowfishEncrypt());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void OursBlowfishDecrypt(benchmark::State& state) {
  Time(state, twbench::op::OursBlowfishDecrypt());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void OursBlowfishDecryptOneBlock(benchmark::State& state) {
  tw::BlowfishCipher bf(kKey, sizeof kKey);
  std::vector<uint8_t> data = Data(kMiB);
  for (auto _ : state) {
    for (size_t i = 0; i < data.size(); i += 8) bf.DecryptBlock(data.data() + i);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void OpensslBlowfishDecrypt(benchmark::State& state) {
  Time(state, twbench::op::OpensslBlowfishDecrypt());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

// No bytes are set here, so the table shows only time for the key schedule, which matches its
// ratio's goal being stated in time rather than speed.
void OursKeySchedule(benchmark::State& state) { Time(state, twbench::op::OursKeySchedule()); }

void OpensslKeySchedule(benchmark::State& state) { Time(state, twbench::op::OpensslKeySchedule()); }

void OursBase64Encode(benchmark::State& state) {
  std::vector<uint8_t> data = Data(kMiB);
  // The output buffer is sized and allocated once, outside the timed loop, so allocation never
  // enters the measurement.
  std::vector<char> out(static_cast<size_t>(tw::Base64EncodedLength(kMiB)));
  for (auto _ : state) benchmark::DoNotOptimize(tw::Base64Encode(out.data(), data.data(), kMiB));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void OpensslBase64Encode(benchmark::State& state) {
  std::vector<uint8_t> data = Data(kMiB);
  // One extra byte, because EVP_EncodeBlock writes a terminating NUL after the encoded text.
  std::vector<uint8_t> out(static_cast<size_t>(tw::Base64EncodedLength(kMiB)) + 1);
  for (auto _ : state) benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), kMiB));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

// The text is encoded once, so both decoders read the same input.
std::vector<char> EncodedMiB() {
  std::vector<uint8_t> data = Data(kMiB);
  std::vector<char> text(static_cast<size_t>(tw::Base64EncodedLength(kMiB)));
  tw::Base64Encode(text.data(), data.data(), kMiB);
  return text;
}

void OursBase64Decode(benchmark::State& state) {
  std::vector<char> text = EncodedMiB();
  int n = static_cast<int>(text.size());
  std::vector<uint8_t> out(static_cast<size_t>(tw::Base64DecodedCapacity(n)));
  for (auto _ : state) benchmark::DoNotOptimize(tw::Base64Decode(out.data(), text.data(), n));
  // Counted per decoded MiB, not per character of the roughly 4/3 MiB of text, so encode and
  // decode speeds share one unit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void OpensslBase64Decode(benchmark::State& state) {
  std::vector<char> text = EncodedMiB();
  int n = static_cast<int>(text.size());
  std::vector<uint8_t> out(static_cast<size_t>(tw::Base64DecodedCapacity(n)));
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const uint8_t*>(text.data()), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

}  // namespace

// Registration fixes the order of the table only. Unless the command line gives a repetition
// count, RunWithRatios shuffles the runs by random interleaving.
BENCHMARK(OursBlowfishEncrypt);
BENCHMARK(OpensslBlowfishEncrypt);
BENCHMARK(OursBlowfishEncryptOneBlock);
BENCHMARK(OursBlowfishDecrypt);
BENCHMARK(OpensslBlowfishDecrypt);
BENCHMARK(OursBlowfishDecryptOneBlock);
BENCHMARK(OursKeySchedule);
BENCHMARK(OpensslKeySchedule);
BENCHMARK(OursBase64Encode);
BENCHMARK(OpensslBase64Encode);
BENCHMARK(OursBase64Decode);
BENCHMARK(OpensslBase64Decode);

int main(int argc, char** argv) {
  // Each name must equal a registered function name exactly, or Finalize skips that ratio line
  // without a word. The one-block variants appear only in the table. Every entry passes false, so
  // all five compare CPU time.
  return twbench::RunWithRatios(argc, argv,
                                {{"OursBlowfishEncrypt", "OpensslBlowfishEncrypt", "goal: speed at least 1.5x", false},
                                 {"OursBlowfishDecrypt", "OpensslBlowfishDecrypt", "goal: speed at least 1.5x", false},
                                 {"OursKeySchedule", "OpensslKeySchedule", "goal: time at most 1.0x", false},
                                 {"OursBase64Encode", "OpensslBase64Encode", "goal: speed at least 1.0x", false},
                                 {"OursBase64Decode", "OpensslBase64Decode", "goal: speed at least 1.0x", false}});
}
