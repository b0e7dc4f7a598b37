// Test support on Linux: the XDG folders and HOME point into a fresh temporary folder.
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"
#include "twsim.h"

namespace tw::test {

void IsolateUserFolders() {
  char pattern[] = "/tmp/twtest.XXXXXX";
  const char* folder = ::mkdtemp(pattern);
  if (folder == nullptr) return;
  std::string base(folder);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
}

void* ApplicationInstance() { return twsim::ApplicationInstance(); }
bool BlockerClassRegistered(void*) { return twsim::BlockerClassRegistered(); }

}  // namespace tw::test
