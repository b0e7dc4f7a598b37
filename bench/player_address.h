// The address of the n-th player in a load run. The service runs as operators run it: behind a
// proxy on this machine (--trusted-proxy 127.0.0.1), with its default limits per address; each
// request names its player in X-Forwarded-For, as the proxy does, so a run of many players'
// submissions is not one address sending thousands a minute.
#pragma once

#include <cstdint>
#include <string>

inline std::string PlayerAddress(uint32_t n) {
  return "10." + std::to_string((n >> 16) & 0xff) + "." + std::to_string((n >> 8) & 0xff) + "." +
         std::to_string(n & 0xff);
}

inline std::string ForwardedFor(uint32_t n) { return "X-Forwarded-For: " + PlayerAddress(n) + "\r\n"; }
