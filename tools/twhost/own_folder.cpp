// twhost's folder of its own: made, entered, and when temporary removed again.
#include "own_folder.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace twhost {

namespace fs = std::filesystem;

namespace {

// Brings the current folder's "hiscoreserver.txt", if it has one, into `folder` (replacing the
// one there), so that a run in a folder of its own still reaches the maker's service.
bool BringServerFile(const std::string& folder, std::string* why) {
  std::error_code error;
  fs::path copy = fs::path(folder) / "hiscoreserver.txt";
  if (!fs::exists("hiscoreserver.txt", error)) return true;
  if (fs::equivalent("hiscoreserver.txt", copy, error)) return true;  // --data .
  // Removed first rather than overwritten: the Windows build's library refuses to copy over an
  // existing file, whatever the options say.
  fs::remove(copy, error);
  if (!error) fs::copy_file("hiscoreserver.txt", copy, error);
  if (error) {
    *why = "cannot copy hiscoreserver.txt into " + folder + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace

OwnFolder::~OwnFolder() {
  if (!mTemporary || mPath.empty()) return;
  std::error_code error;
  // A folder cannot be removed while it is the current one on Windows.
  if (!mLeftFolder.empty()) fs::current_path(mLeftFolder, error);
  fs::remove_all(mPath, error);
}

bool OwnFolder::UseFolder(const std::string& path, std::string* why) {
  std::error_code error;
  fs::create_directories(path, error);
  if (!fs::is_directory(path, error)) {
    *why = "cannot make the folder " + path;
    return false;
  }
  mPath = fs::absolute(path, error).string();
  return BringServerFile(mPath, why) && Enter(why);
}

bool OwnFolder::UseTemporaryFolder(std::string* why) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) {
    *why = "no temporary folder: " + error.message();
    return false;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100 && mPath.empty(); ++attempt) {
    fs::path candidate = base / ("twhost-" + std::to_string(random() % 100000000u));
    // True only for the call that made it, so two runs never share one.
    if (fs::create_directory(candidate, error)) mPath = candidate.string();
  }
  if (mPath.empty()) {
    *why = "cannot make a temporary folder in " + base.string();
    return false;
  }
  mTemporary = true;
  return BringServerFile(mPath, why) && Enter(why);
}

bool OwnFolder::Enter(std::string* why) {
  std::error_code error;
  mLeftFolder = fs::current_path(error).string();
  fs::current_path(mPath, error);
  if (error) {
    *why = "cannot enter " + mPath + ": " + error.message();
    return false;
  }
  PointUserFoldersAt(mPath);
  return true;
}

}  // namespace twhost
