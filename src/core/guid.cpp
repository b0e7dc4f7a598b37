// GUID texts.
#include "core/guid.h"

#include <atomic>
#include <chrono>
#include <random>

#include "platform/platform.h"

namespace tw {
namespace {

// One step of SplitMix64: distinct inputs give distinct, well-mixed outputs.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A GUID made without the system's help: random-device bits and the clock, taken once per
// process, and a counter, so that no two of one process repeat and two processes are unlikely
// to meet. The service keeps one score per GUID, so one GUID for every score would lose them.
void FallbackGuid(uint8_t out[16]) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    uint64_t bits = 0;
    try {
      std::random_device device;
      bits = (uint64_t{device()} << 32) ^ device();
    } catch (...) {
      // No random device on this system: the clocks alone must do.
    }
    uint64_t wall = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    uint64_t steady = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return Mix(bits ^ Mix(wall ^ Mix(steady)));
  }();
  uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  uint64_t halves[2] = {Mix(seed + 2 * n), Mix(seed + 2 * n + 1)};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(halves[i / 8] >> (8 * (i % 8)));
  // Marked as a random (version 4, RFC 4122 variant) GUID, as the system's own are.
  out[7] = static_cast<uint8_t>((out[7] & 0x0f) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3f) | 0x80);
}

}  // namespace

Str GuidText(const uint8_t bytes[16]) {
  uint32_t words[4];
  for (int w = 0; w < 4; ++w) {
    const uint8_t* b = bytes + 4 * w;
    words[w] = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  }
  Str text;
  text.Format("%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
  return text;
}

Str NewGuidText() {
  uint8_t bytes[16] = {};
  if (!platform::NewGuid(bytes)) FallbackGuid(bytes);
  return GuidText(bytes);
}

}  // namespace tw
