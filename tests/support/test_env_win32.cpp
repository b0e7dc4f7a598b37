// Test support on Windows (under Wine): the prefix belongs to the test run, so only the log file
// left by an earlier test needs removing.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

namespace tw::test {

void IsolateUserFolders() { std::remove(platform::LogFilePath().c_str()); }

}  // namespace tw::test
