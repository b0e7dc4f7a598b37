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

bool GameNameLeavesItsFolder(const char* gameName) { return gameName != nullptr && LeavesItsFolder(gameName); }

int DataFolderPath(bool allUsers, const char* gameName, char* out, int size) {
  if (gameName == nullptr || out == nullptr) return -1;
  if (LeavesItsFolder(gameName)) return -1;
  // The game name is the host's text; the folder is named with the same characters.
  std::string name = platform::PathFromHostText(gameName);
  if (name.empty() && gameName[0] != '\0') return -1;
  std::string folder;
  if (!platform::AppDataFolder(allUsers, &folder)) return -1;
  const char separator = platform::PathSeparator();
  if (!folder.empty() && folder.back() != separator) folder += separator;

  std::string vendor = folder + "Tovella" + separator;
  std::string full = vendor + name + separator;
  if (full.size() + 1 > static_cast<size_t>(size < 0 ? 0 : size)) return static_cast<int>(full.size());

  // A folder that cannot be made (a file in its place, a name the file system refuses, no
  // right to write there) is no data folder: the caller then keeps its file elsewhere.
  if (!platform::MakeDirectory(vendor.c_str()) || !platform::MakeDirectory(full.c_str())) return -1;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

}  // namespace tw
