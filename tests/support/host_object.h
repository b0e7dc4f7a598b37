// Test support: the host object of an instance record that lives outside any module, for tests
// that create an XtraInstance directly. QueryInterface finds nothing; references are counted.
#pragma once

#include <cstdint>

#include "xtra/host_api.h"

namespace tw::test {

struct HostObject final : host::Unknown {
  host::HResult TW_HOSTCALL QueryInterface(const host::Guid*, void** out) override {
    *out = nullptr;
    return host::kNoSuchInterface;
  }
  uint32_t TW_HOSTCALL AddRef() override { return ++references; }
  uint32_t TW_HOSTCALL Release() override { return --references; }
  uint32_t references = 1;
};

}  // namespace tw::test
