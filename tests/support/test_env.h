// Test support: a clean per-user state for tests that touch the log file or the data folder.
#pragma once

#include <cstddef>
#include <string>

namespace tw::test {

// Points the per-user folders (the log's folder and the application data folder) at a fresh,
// empty temporary folder where the platform allows it, and removes any log file left behind.
void IsolateUserFolders();

// The application instance handle a host reports: the test program's own module.
void* ApplicationInstance();
// Whether the Flash blocker window class is registered for that application instance.
bool BlockerClassRegistered(void* applicationInstance);

// The stack the calling thread has reserved, in bytes, as the system set it up.
size_t ThisThreadStackReserve();

// Reads a whole file in text mode; "" when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace tw::test
