// Reading and matching address ranges.
#include "address_range.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hiscore {
namespace {

// The address's bytes, 4 or 16 of them; 0 when `text` is not a numeric address. An IPv4-mapped
// IPv6 address gives its 4 IPv4 bytes.
int ReadAddress(const std::string& text, unsigned char* bytes) {
  // IPv4 text is tried first and written straight into bytes; IPv6 goes into six so a mapped
  // address can be cut to its last 4 bytes.
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return 4;
  unsigned char six[16];
  if (inet_pton(AF_INET6, text.c_str(), six) != 1) return 0;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // A mapped address equals these 12 bytes and gives its last 4, so it matches IPv4 ranges.
  if (std::memcmp(six, kMapped, 12) == 0) {
    std::memcpy(bytes, six + 12, 4);
    return 4;
  }
  std::memcpy(bytes, six, 16);
  return 16;
}

}  // namespace

bool AddressRange::Parse(const std::string& text) {
  size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  mLength = ReadAddress(address, mBytes);
  if (mLength == 0) return false;
  // With no slash every bit must match: 32 for IPv4, 128 for IPv6.
  mPrefix = mLength * 8;
  if (slash == std::string::npos) return true;
  std::string prefix = text.substr(slash + 1);
  if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos) return false;
  int bits = std::atoi(prefix.c_str());
  if (bits > mLength * 8) return false;
  mPrefix = bits;
  return true;
}

bool AddressRange::Contains(const std::string& address) const {
  unsigned char bytes[16];
  int length = ReadAddress(address, bytes);
  // A family mismatch never matches, so an IPv4 address is never inside an IPv6 range.
  if (length == 0 || length != mLength) return false;
  int whole = mPrefix / 8, rest = mPrefix % 8;
  if (std::memcmp(bytes, mBytes, static_cast<size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  // A /12 prefix gives whole 1 and rest 4: the first byte is compared whole, then the second under
  // the mask 0xf0.
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (bytes[whole] & mask) == (mBytes[whole] & mask);
}

}  // namespace hiscore
