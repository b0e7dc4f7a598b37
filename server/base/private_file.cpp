// Private files and their move into place.
#include "base/private_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hiscore {
namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Said(const char* call, const std::string& path) {
  return std::string(call) + "(" + path + "): " + std::strerror(errno);
}

}  // namespace

bool CreatePrivateFile(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == EEXIST) return true;
  *why = Said("open", path);
  return false;
}

int CreatePartialFile(const std::string& path, std::string* made, std::string* why) {
  std::string name = path + ".partial-XXXXXX";
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  // mkstemp makes the file 0600 whatever the umask allows.
  int fd = mkostemp(text.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = Said("mkstemp", name);
    return -1;
  }
  *made = text.data();
  return fd;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, bool* existed, std::string* why) {
  *existed = false;
  // rename() would replace a file that took the name meanwhile; RENAME_NOREPLACE refuses.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      *existed = true;
      return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      *why = Said("rename", to);
      return false;
    }
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on a taken name.
    if (link(from.c_str(), to.c_str()) != 0) {
      *existed = errno == EEXIST;
      if (!*existed) *why = Said("link", to);
      return false;
    }
    unlink(from.c_str());
  }
  int folder = open(Folder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

bool NameTaken(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace hiscore
