// Test support on Linux: the XDG folders and HOME point into a fresh temporary folder.
#include <pthread.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "support/test_env.h"
#include "twsim.h"

namespace tw::test {

void IsolateUserFolders() {
  char pattern[] = "/tmp/twtest.XXXXXX";
  // mkdtemp replaces the six X's to make a new folder; on failure the environment is left
  // unchanged.
  const char* folder = ::mkdtemp(pattern);
  if (folder == nullptr) return;
  std::string base(folder);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(path); }

// On Linux the host hands text over as UTF-8, so it passes through unchanged.
std::string HostText(const std::string& utf8) { return utf8; }

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // The error_code overload reports failure in `ignored` instead of throwing.
  std::filesystem::remove_all(path, ignored);
}

std::string ProfilesFolder() {
  const char* home = std::getenv("HOME");
  // Falls back to "/tmp" when HOME is unset; the separator is always appended.
  return std::string(home != nullptr ? home : "/tmp") + "/";
}

AppDataFolderAt::AppDataFolderAt(const std::string& folder) {
  const char* now = std::getenv("XDG_DATA_HOME");
  // Records whether the variable was set at all, so the destructor can tell unset apart from set
  // to an empty value.
  mSaved[0].present = now != nullptr;
  if (now != nullptr) mSaved[0].bytes = now;
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
}

AppDataFolderAt::~AppDataFolderAt() {
  // Restores the saved value, or removes the variable when it was absent before.
  if (mSaved[0].present) {
    ::setenv("XDG_DATA_HOME", mSaved[0].bytes.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

void* ApplicationInstance() { return twsim::ApplicationInstance(); }
// The argument is ignored; the answer comes from twsim alone.
bool BlockerClassRegistered(void*) { return twsim::BlockerClassRegistered(); }

size_t ThisThreadStackReserve() {
  pthread_attr_t attributes;
  // Returns 0 when the calling thread's attributes cannot be read.
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  size_t size = 0;
  // Only the size is used; the lowest address of the stack is discarded.
  pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace tw::test
