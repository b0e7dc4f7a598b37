// A local server module that has only its create and free functions, for the test that the Xtra
// never calls a function the module lacks.
#include <cstdint>
#include <cstdio>

#include "platform/callconv.h"

TW_EXPORT intptr_t HiscoreServer_CreateLocalServer() {
  std::fputs("servlet: CreateLocalServer (partial module)\n", stdout);
  std::fflush(stdout);
  return 9;
}

TW_EXPORT void HiscoreServer_FreeLocalServer(intptr_t server) {
  std::printf("servlet: FreeLocalServer %d\n", static_cast<int>(server));
  std::fflush(stdout);
}
