// Where the process's desktop is kept, and how every copy of the platform layer finds it.
#include "platform/posix/desktop.h"

#include <dlfcn.h>

namespace {

platform::Desktop* gDesktop = nullptr;  // this copy's; the process uses the program's (ProcessSlot)

}  // namespace

// The place of this copy's desktop, under a name the dynamic linker finds: programs export it
// (src/CMakeLists.txt), modules keep theirs inside (the Xtra exports only its five entry points).
extern "C" platform::Desktop** twPlatformDesktopSlot() { return &gDesktop; }

namespace platform {
namespace {

// The program's slot when the program exports it, else this copy's own.
Desktop** ProcessSlot() {
  static Desktop** const slot = [] {
    void* found = ::dlsym(RTLD_DEFAULT, "twPlatformDesktopSlot");
    return found != nullptr ? reinterpret_cast<Desktop** (*)()>(found)() : twPlatformDesktopSlot();
  }();
  return slot;
}

}  // namespace

void InstallDesktop(Desktop* desktop) { *ProcessSlot() = desktop; }

Desktop* InstalledDesktop() { return *ProcessSlot(); }

}  // namespace platform
