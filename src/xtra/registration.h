// Registration with the host: the classes, the class information table and Register.
#pragma once

#include "xtra/host_api.h"

namespace tw {

// The Xtra's own classes. Fixed for good: hosts find the Xtra by them.
constexpr host::Guid kXtraRegistrarClassId = {0x6A1D3F52, 0x8C47, 0x4B1E, {0x9D, 0x23, 0x51, 0x7E, 0xC0, 0x4A, 0xB8, 0x61}};
constexpr host::Guid kXtraInstanceClassId = {0x6A1D3F53, 0x8C47, 0x4B1E, {0x9D, 0x23, 0x51, 0x7E, 0xC0, 0x4A, 0xB8, 0x61}};

// Enters the instance class and its message table into the host's registry of Xtras.
host::HResult RegisterXtra(host::RegistryCache* cache, host::Dictionary* xtraDictionary);

}  // namespace tw
