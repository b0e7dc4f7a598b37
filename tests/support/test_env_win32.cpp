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

// From the top of the stack (the thread's information block) down to the start of its reserved
// region, which VirtualQuery finds from any address inside it.
size_t ThisThreadStackReserve() {
  auto* block = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(&region, &region, sizeof region) == 0) return 0;
  return static_cast<size_t>(static_cast<char*>(block->StackBase) - static_cast<char*>(region.AllocationBase));
}

}  // namespace tw::test
