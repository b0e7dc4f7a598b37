// The published Blowfish starting P-array and S-boxes (hexadecimal digits of pi).
#pragma once
#include <cstdint>

namespace tw {
extern const uint32_t kBlowfishInitP[18];
extern const uint32_t kBlowfishInitS[4][256];
}  // namespace tw
