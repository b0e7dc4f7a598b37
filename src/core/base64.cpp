// Base64 encoding and decoding.
#include "core/base64.h"

#include <cstring>

namespace tw {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr uint8_t kPad = 64;
constexpr uint8_t kInvalid = 255;

// The alphabet index of every byte value; kInvalid (high bit set) for codes outside the
// alphabet, all codes above 127 included, so that lookups need no range check.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kInvalid;
    for (int i = 0; i < 65; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeTable kDecode;

inline uint8_t Lookup(char c) { return kDecode.value[static_cast<unsigned char>(c)]; }

// The two characters of every 12-bit value, so that three bytes encode with two lookups.
struct PairTable {
  char pair[4096][2];
  constexpr PairTable() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

int Base64EncodedLength(int byteCount) { return byteCount <= 0 ? 0 : (byteCount + 2) / 3 * 4; }

int Base64Encode(char* out, const uint8_t* in, int byteCount) {
  char* o = out;
  int i = 0;
  for (; i + 3 <= byteCount; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(o, kPairs.pair[v >> 12], 2);
    std::memcpy(o + 2, kPairs.pair[v & 0xfff], 2);
    o += 4;
  }
  int rest = byteCount - i;
  if (rest > 0) {
    uint8_t b0 = in[i];
    uint8_t b1 = rest > 1 ? in[i + 1] : 0;
    o[0] = kAlphabet[b0 >> 2];
    o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = rest > 1 ? kAlphabet[(b1 & 15) << 2] : kAlphabet[kPad];
    o[3] = kAlphabet[kPad];
    o += 4;
  }
  return static_cast<int>(o - out);
}

int Base64DecodedCapacity(int charCount) { return charCount <= 0 ? 0 : (charCount + 3) / 4 * 3; }

int Base64Decode(uint8_t* out, const char* in, int charCount) {
  if (charCount <= 0) return 0;
  int count = 0;
  int groups = (charCount + 3) / 4;
  int fullGroups = charCount / 4;
  // Whole groups of four alphabet digits, straight through. A pad or a character outside the
  // alphabet (both have bit 0x40 in the table) leaves this loop for the careful one below.
  int g = 0;
  for (; g < fullGroups; ++g) {
    const char* c = in + 4 * g;
    uint8_t d1 = Lookup(c[0]), d2 = Lookup(c[1]), d3 = Lookup(c[2]), d4 = Lookup(c[3]);
    if ((d1 | d2 | d3 | d4) & kPad) break;
    uint32_t v = (uint32_t{d1} << 18) | (uint32_t{d2} << 12) | (uint32_t{d3} << 6) | d4;
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
    out += 3;
    count += 3;
  }
  for (; g < groups; ++g) {
    const char* c = in + 4 * g;
    int available = charCount - 4 * g;  // 4 for every group but perhaps the last
    uint8_t d1 = Lookup(c[0]);
    uint8_t d2 = available > 1 ? Lookup(c[1]) : kPad;
    uint8_t d3 = available > 2 ? Lookup(c[2]) : kPad;
    uint8_t d4 = available > 3 ? Lookup(c[3]) : kPad;
    if (((d1 | d2 | d3 | d4) & 0x80) || ((d1 | d2) & kPad)) return 0;  // outside the contract
    out[0] = static_cast<uint8_t>((d1 << 2) | ((d2 >> 4) & 3));
    out[1] = static_cast<uint8_t>(((d2 & 15) << 4) | ((d3 >> 2) & 15));
    out[2] = static_cast<uint8_t>(((d3 & 3) << 6) | (d4 & 63));
    out += 3;
    count += 3;
    if (d4 == kPad) {
      --count;
      if (d3 == kPad) --count;
    }
  }
  return count;
}

}  // namespace tw
