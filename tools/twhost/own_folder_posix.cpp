// The Xtra's per-user folders on Linux follow the XDG variables, which the host may set.
#include <cstdlib>

#include "own_folder.h"

namespace twhost {

bool PointUserFoldersAt(const std::string& folder) {
  return ::setenv("XDG_DATA_HOME", folder.c_str(), 1) == 0 && ::setenv("XDG_STATE_HOME", folder.c_str(), 1) == 0;
}

}  // namespace twhost
