// Test support shared by both platforms.
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_env.h"

namespace tw::test {

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace tw::test
