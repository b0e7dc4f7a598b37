// Test support on Windows (under Wine): the prefix belongs to the test run, so only the log file
// left by an earlier test needs removing.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

namespace tw::test {

void IsolateUserFolders() { std::remove(platform::LogFilePath().c_str()); }

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace tw::test
