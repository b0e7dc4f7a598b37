// Test support: a clean per-user state for tests that touch the log file or the data folder.
#pragma once

#include <string>

namespace tw::test {

// Points the per-user folders (the log's folder and the application data folder) at a fresh,
// empty temporary folder where the platform allows it, and removes any log file left behind.
void IsolateUserFolders();

// Reads a whole file in text mode; "" when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace tw::test
