// The platform seam: everything that differs between Windows and Linux, in the product's terms.
// One implementation per platform lives in win32/ and posix/; CMake compiles exactly one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// The separator between folders in a path: '\' on Windows, '/' on Linux.
char PathSeparator();

// Full path of the diagnostics log file: "c:\fenwold.log" on Windows; "fenwold.log" in
// $XDG_STATE_HOME (default ~/.local/state) on Linux, whose folder is created when missing.
// Returns "" when no path can be had.
std::string LogFilePath();

// The local time now.
void LocalTimeNow(std::tm* out);

// Stores the application data folder (all users' when `allUsers`, else the current user's) in
// *out, creating it when missing. On failure returns false and leaves *out unchanged.
bool AppDataFolder(bool allUsers, std::string* out);

// Creates one folder. An existing folder is fine; errors are not reported.
void MakeDirectory(const char* path);

// Fills 16 bytes of a new GUID. Returns false when the system gives none.
bool NewGuid(uint8_t out[16]);

}  // namespace platform
