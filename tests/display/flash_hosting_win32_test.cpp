// Flash hosting on Windows when ATL.DLL cannot be loaded (the test runs with it disabled): every
// Flash start tries again, and each try leaves COM on the calling thread as it found it.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tw {
namespace {

TEST(FlashHostingTest, WithoutAtlEachTryLeavesComAsItWas) {
  ASSERT_EQ(GetModuleHandleA("atl.dll"), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(platform::LoadFlashHosting(GetModuleHandleA(nullptr))) << "try " << i;
  platform::UnregisterBlockerClass();
  // S_OK: this thread's COM was not initialised; S_FALSE: a try left it initialised.
  HRESULT fresh = CoInitialize(nullptr);
  EXPECT_EQ(fresh, S_OK) << "COM was left initialised by a try that found no ATL";
  if (SUCCEEDED(fresh)) CoUninitialize();
}

}  // namespace
}  // namespace tw
