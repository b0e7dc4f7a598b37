// Test support: a clean per-user state for tests that touch the log file or the data folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tw::test {

// Points the per-user folders (the log's folder and the application data folder) at a fresh,
// empty temporary folder where the platform allows it, and removes any log file left behind.
void IsolateUserFolders();

// A path of the platform layer (UTF-8 on Windows, the system's bytes on Linux) as
// std::filesystem takes it.
std::filesystem::path FsPath(const std::string& path);

// Removes a file, or a folder with all it holds, whatever the length of its path (a path of the
// platform layer). Failures are ignored.
void RemoveTree(const std::string& path);

// UTF-8 text as the host hands text over: in the ANSI code page on Windows, unchanged on Linux.
std::string HostText(const std::string& utf8);

// The folder in which a test may make users' profile folders, ending with the separator:
// "C:\users\" on Windows, the fresh home folder of IsolateUserFolders on Linux.
std::string ProfilesFolder();

// While it lives, the current user's application data folder is `folder` (a path of the
// platform layer, made by the system when missing): on Windows the shell folder "AppData" in the
// user's registry, which the shell follows; on Linux $XDG_DATA_HOME. What was there before comes
// back at its end.
class AppDataFolderAt {
 public:
  explicit AppDataFolderAt(const std::string& folder);
  ~AppDataFolderAt();
  AppDataFolderAt(const AppDataFolderAt&) = delete;
  AppDataFolderAt& operator=(const AppDataFolderAt&) = delete;

 private:
  struct Saved {
    bool present = false;
    unsigned long type = 0;  // Windows: the registry value's type
    std::string bytes;
  };
  Saved mSaved[2];  // Windows: the two shell folder keys; Linux: the variable
};

// The application instance handle a host reports: the test program's own module.
void* ApplicationInstance();
// Whether the Flash blocker window class is registered for that application instance.
bool BlockerClassRegistered(void* applicationInstance);

// The stack the calling thread has reserved, in bytes, as the system set it up.
size_t ThisThreadStackReserve();

// Reads a whole file in text mode; "" when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace tw::test
