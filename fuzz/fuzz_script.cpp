// The twhost script language against the real Xtra. Statements that would write files ("write")
// or wait ("poll") are left out; the per-user folders point into a scratch folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <sstream>
#include <string>

#include "host_services.h"
#include "script.h"
#include "xtra_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static twhost::HostServices* services = nullptr;
  static twhost::XtraModule* xtra = nullptr;
  if (xtra == nullptr) {
    char folder[] = "/tmp/twfuzz.XXXXXX";
    const char* scratch = mkdtemp(folder);
    setenv("XDG_DATA_HOME", scratch, 1);
    setenv("XDG_STATE_HOME", scratch, 1);
    // Requests go to a closed loopback port: no name lookups and no traffic leave the machine
    // (glibc's resolver keeps per-thread buffers that a still-running worker holds at exit).
    if (chdir(scratch) != 0) __builtin_trap();
    if (std::FILE* f = std::fopen("hiscoreserver.txt", "w")) {
      std::fputs("http://127.0.0.1:1/go/hiscore\n", f);
      std::fclose(f);
    }
    services = new twhost::HostServices();
    xtra = new twhost::XtraModule(services);
    std::string why;
    if (!xtra->Load(TW_XTRA_PATH, &why) || !xtra->Register(&why)) __builtin_trap();
  }
  std::ostringstream out, err;
  twhost::ScriptRunner runner(services, xtra, &out, &err);
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (std::getline(lines, line)) {
    std::string lower;
    for (char c : line) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower.find("write") != std::string::npos || lower.find("poll") != std::string::npos) continue;
    // "tick N" runs N ticks, as asked; a fuzzer's N of a billion is a long run, not a fault.
    size_t tick = lower.find("tick");
    if (tick != std::string::npos && std::strtoll(lower.c_str() + tick + 4, nullptr, 10) > 1000) continue;
    runner.RunLine(line);
  }
  xtra->ForgetInstance();
  return 0;
}
