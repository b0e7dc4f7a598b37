// The per-user data folder.
#include "core/data_folder.h"

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace tw {
namespace {

// A name that would reach outside "Tovella" once joined into a path.
bool LeavesItsFolder(const char* name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
  return std::strpbrk(name, "/\\:") != nullptr;
}

}  // namespace

int DataFolderPath(bool allUsers, const char* gameName, char* out, int size) {
  if (gameName == nullptr || out == nullptr) return -1;
  if (LeavesItsFolder(gameName)) return -1;
  std::string folder;
  if (!platform::AppDataFolder(allUsers, &folder)) return -1;
  const char separator = platform::PathSeparator();
  if (!folder.empty() && folder.back() != separator) folder += separator;

  std::string vendor = folder + "Tovella" + separator;
  std::string full = vendor + gameName + separator;
  if (full.size() + 1 > static_cast<size_t>(size < 0 ? 0 : size)) return static_cast<int>(full.size());

  platform::MakeDirectory(vendor.c_str());
  platform::MakeDirectory(full.c_str());
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

}  // namespace tw
