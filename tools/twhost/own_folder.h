// A folder of twhost's own for a run: the current folder the Xtra reads "hiscore.xml" and
// "hiscoreserver.txt" from and writes files into, and, where the platform lets the host choose,
// the folder of the Xtra's score files and log, so that a run starts clean and leaves the
// maker's own files alone.
#pragma once

#include <string>

namespace twhost {

class OwnFolder {
 public:
  OwnFolder() = default;
  // Removes the folder when it was made as a temporary one.
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  // Makes `path` (and its parents) when missing, copies into it the "hiscoreserver.txt" of the
  // current folder, if there is one (replacing the one there), and enters it. False with a
  // reason when it cannot.
  bool UseFolder(const std::string& path, std::string* why);
  // Makes a new empty folder in the system's temporary folder, copies into it the
  // "hiscoreserver.txt" of the current folder, if there is one (so that a run still reaches the
  // maker's service), and enters it. The folder is removed when this object is destroyed.
  bool UseTemporaryFolder(std::string* why);

 private:
  bool Enter(std::string* why);

  std::string mPath;
  std::string mLeftFolder;  // the current folder before, entered again before the removal
  bool mTemporary = false;
};

// Points the Xtra's per-user folders (score files and log) at `folder`. False where the platform
// keeps them where the system says (Windows: the user's application data folder and
// "c:\fenwold.log").
bool PointUserFoldersAt(const std::string& folder);

}  // namespace twhost
