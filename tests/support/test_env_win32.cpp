// Test support on Windows (under Wine): the prefix belongs to the test run, so only the log file
// left by an earlier test needs removing.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

namespace tw::test {

void IsolateUserFolders() { std::remove(platform::LogFilePath().c_str()); }

void* ApplicationInstance() { return GetModuleHandleA(nullptr); }

bool BlockerClassRegistered(void* applicationInstance) {
  WNDCLASSA found;
  return GetClassInfoA(static_cast<HINSTANCE>(applicationInstance), "TovellaBlockerWindowClass", &found) != 0;
}

}  // namespace tw::test
