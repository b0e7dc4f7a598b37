// On Windows the Xtra asks the shell for the user's application data folder and logs to
// "c:\fenwold.log": a host cannot move them for one process.
#include "own_folder.h"

namespace twhost {

bool PointUserFoldersAt(const std::string&) { return false; }

}  // namespace twhost
