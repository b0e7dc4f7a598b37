// An IP address or a CIDR range of them ("10.0.0.5", "10.0.0.0/8", "::1", "fd00::/8"), as the
// trusted-proxy setting names the proxies whose X-Forwarded-For is believed. Only numeric
// addresses: a name would be looked up once and could change under the service.
#pragma once

#include <string>

namespace hiscore {

class AddressRange {
 public:
  // Reads `text`; false when it is not a numeric IPv4 or IPv6 address with an optional
  // "/PREFIX" within the address's bits.
  bool Parse(const std::string& text);
  // Whether the numeric address `address` lies in the range. An IPv4 address written as IPv6
  // ("::ffff:10.0.0.5") is taken as the IPv4 one.
  bool Contains(const std::string& address) const;

 private:
  unsigned char mBytes[16] = {};
  int mLength = 0;  // 4 or 16: the family
  int mPrefix = 0;  // bits that must match
};

}  // namespace hiscore
