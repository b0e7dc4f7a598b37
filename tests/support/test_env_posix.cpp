// Test support on Linux: the XDG folders and HOME point into a fresh temporary folder.
#include <pthread.h>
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

size_t ThisThreadStackReserve() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace tw::test
