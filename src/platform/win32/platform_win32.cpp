// The Windows side of the platform seam.
//   paths and folders: PathSeparator, LogFilePath, AppDataFolder, MakeDirectory
//   time: LocalTimeNow
//   identifiers: NewGuid
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

char PathSeparator() { return '\\'; }

std::string LogFilePath() { return "c:\\fenwold.log"; }

void LocalTimeNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
  localtime_s(out, &now);
}

bool AppDataFolder(bool allUsers, std::string* out) {
  char path[MAX_PATH] = "";
  if (!SHGetSpecialFolderPathA(nullptr, path, allUsers ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, TRUE))
    return false;
  *out = path;
  return true;
}

void MakeDirectory(const char* path) { CreateDirectoryA(path, nullptr); }

bool NewGuid(uint8_t out[16]) {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return false;
  std::memcpy(out, &guid, sizeof guid);
  return true;
}

}  // namespace platform
