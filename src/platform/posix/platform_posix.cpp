// The Linux side of the platform seam.
//   paths and folders: PathSeparator, PathFromHostText, PathForLog, LogFilePath, OpenFile,
//     RemoveFile, AppDataFolder, MakeDirectory, MoveFileOver (paths are the system's bytes)
//   time: LocalTimeNow, LocalTimeAt
//   identifiers: NewGuid
//   windows, input and the display: the installed desktop (desktop.h)
//   modules and the program: LoadModule, ModuleFunction, ProgramPath
//   the Flash control: the installed desktop's
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {
namespace {

// $VARIABLE when set and absolute, else $HOME followed by `fallback`; "" when neither exists.
std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + fallback;
}

// Creates `path` and every missing folder above it. Returns true when it exists afterwards.
bool MakeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

char PathSeparator() { return '/'; }

std::string PathFromHostText(const char* text) { return text != nullptr ? text : ""; }
std::string PathForLog(const char* path) { return path != nullptr ? path : ""; }

// Made in the caller's buffer, folders and all: nothing is allocated, since the log asks for its
// path when memory has run out.
bool LogFilePath(char* out, size_t size) {
  static const char kName[] = "/fenwold.log";
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  int n = -1;
  if (state != nullptr && state[0] == '/') {
    n = std::snprintf(out, size, "%s%s", state, kName);
  } else if (home != nullptr && home[0] != '\0') {
    n = std::snprintf(out, size, "%s/.local/state%s", home, kName);
  }
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  // Each folder on the way, the log's own last: the path is cut at each separator in turn.
  char* end = out + n - (sizeof kName - 1);
  for (char* cut = out + 1; cut <= end; ++cut) {
    if (cut != end && *cut != '/') continue;
    char kept = *cut;
    *cut = '\0';
    bool made = ::mkdir(out, 0700) == 0 || errno == EEXIST;
    *cut = kept;
    if (!made) {
      out[0] = '\0';
      return false;
    }
  }
  return true;
}

std::string LogFilePath() {
  char path[PATH_MAX];
  return LogFilePath(path, sizeof path) ? path : "";
}

std::FILE* OpenFile(const char* path, const char* mode) { return std::fopen(path, mode); }
bool RemoveFile(const char* path) { return std::remove(path) == 0; }

void LocalTimeNow(std::tm* out) { LocalTimeAt(static_cast<int64_t>(std::time(nullptr)), out); }

bool LocalTimeAt(int64_t secondsSince1970, std::tm* out) {
  static_assert(sizeof(std::time_t) >= sizeof(int64_t), "time_t holds times past 2038");
  std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
  return localtime_r(&seconds, out) != nullptr;
}

bool AppDataFolder(bool allUsers, std::string* out) {
  std::string folder;
  if (allUsers) {
    // The first folder of $XDG_DATA_DIRS, as the all-users counterpart of $XDG_DATA_HOME.
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = (dirs != nullptr && dirs[0] == '/') ? dirs : "/usr/local/share";
    folder = list.substr(0, list.find(':'));
  } else {
    folder = XdgFolder("XDG_DATA_HOME", "/.local/share");
  }
  if (folder.empty() || !MakeDirectories(folder)) return false;
  *out = folder;
  return true;
}

bool MakeDirectory(const char* path) {
  ::mkdir(path, 0700);
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool MoveFileOver(const char* from, const char* to) {
  if (FileStepFails(FileStep::Replace)) return false;
  return std::rename(from, to) == 0;
}

bool FlushToDisk(std::FILE* file) {
  if (FileStepFails(FileStep::Flush)) return false;
  return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool NewGuid(uint8_t out[16]) {
  if (NewGuidFails()) return false;
  size_t filled = 0;
  while (filled < 16) {
    ssize_t got = ::getrandom(out + filled, 16 - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  // Mark it as a random (version 4, RFC 4122 variant) GUID, as the system's own GUIDs are.
  // Byte 7 holds the high byte of the third field, which is stored least significant first.
  out[7] = static_cast<uint8_t>((out[7] & 0x0f) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3f) | 0x80);
  return true;
}

}  // namespace platform

// ---- Windows, input and the display: the installed desktop ----
#include "platform/posix/desktop.h"

namespace platform {

WindowHandle ForegroundWindow() {
  Desktop* desktop = InstalledDesktop();
  return desktop != nullptr ? desktop->ForegroundWindow() : nullptr;
}

ModuleHandle WindowModule(WindowHandle window) {
  Desktop* desktop = InstalledDesktop();
  return desktop != nullptr && window != nullptr ? desktop->WindowModule(window) : nullptr;
}

bool WindowOfThisProcess(WindowHandle window) {
  Desktop* desktop = InstalledDesktop();
  return desktop != nullptr && window != nullptr && desktop->WindowOfThisProcess(window);
}

bool MouseButtonDown(MouseButton button) {
  Desktop* desktop = InstalledDesktop();
  return desktop != nullptr && desktop->MouseButtonDown(button);
}

bool CurrentBitsPerPixel(int* bitsPerPixel) {
  Desktop* desktop = InstalledDesktop();
  return desktop != nullptr && desktop->CurrentBitsPerPixel(bitsPerPixel);
}

// The display object is the desktop installed when it was made: without one there is no display
// to change.
DirectDisplay* DirectDisplay::Create() {
  Desktop* desktop = InstalledDesktop();
  return desktop != nullptr ? new DirectDisplay(desktop) : nullptr;
}

DirectDisplay::~DirectDisplay() = default;

bool DirectDisplay::SetExclusive(WindowHandle) {
  static_cast<Desktop*>(mObject)->SetExclusive(true);
  return true;
}

bool DirectDisplay::SetNormal() {
  static_cast<Desktop*>(mObject)->SetExclusive(false);
  return true;
}

bool DirectDisplay::SetMode(int width, int height, int bitsPerPixel) {
  return static_cast<Desktop*>(mObject)->SetDisplayMode(width, height, bitsPerPixel);
}

bool DirectDisplay::RestoreMode() {
  static_cast<Desktop*>(mObject)->RestoreDisplayMode();
  return true;
}

}  // namespace platform

// ---- Modules and the program ----
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace platform {

void* LoadModule(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* ModuleFunction(void* module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }
void UnloadModule(void* module) {
  if (module != nullptr) ::dlclose(module);
}
const char* ModuleSuffix() { return ".so"; }

std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) return "";  // none, or cut short
  path[n] = '\0';
  return path;
}

}  // namespace platform

// ---- The Flash control: the installed desktop's ----
namespace platform {
namespace {

bool gBlockerClicked = false;  // module-wide, as the blocker window procedure's mark
void BlockerClicked() { gBlockerClicked = true; }

}  // namespace

bool LoadFlashHosting(void*) {
  Desktop* desktop = InstalledDesktop();
  if (desktop == nullptr) return false;  // no control hosting without a desktop
  if (!desktop->BlockerClassRegistered()) desktop->RegisterBlockerClass(BlockerClicked);
  return true;
}

void UnregisterBlockerClass() {
  Desktop* desktop = InstalledDesktop();
  if (desktop != nullptr) desktop->UnregisterBlockerClass();
}

bool CreateFlashWindows(void* stageWindow, void*, FlashWindows* windows) {
  Desktop* desktop = InstalledDesktop();
  if (desktop == nullptr || stageWindow == nullptr) return false;
  windows->blocker = desktop->CreateWindowOfClass("TovellaBlockerWindowClass", "");
  windows->host = desktop->CreateWindowOfClass("AtlAxWin", "ShockwaveFlash.ShockwaveFlash.4");
  if (!desktop->GetFlashControl(windows->host)) {
    DestroyFlashWindows(windows);
    return false;
  }
  windows->control = windows->host;  // the control lives in its host window
  return true;
}

// Windows are only ever made with a desktop installed; the one installed is the one they are on.
void DestroyFlashWindows(FlashWindows* windows) {
  Desktop* desktop = InstalledDesktop();
  if (desktop != nullptr) {
    if (windows->control != nullptr) desktop->ReleaseFlashControl();
    if (windows->host != nullptr) desktop->DestroyWindow(windows->host);
    if (windows->blocker != nullptr) desktop->DestroyWindow(windows->blocker);
  }
  windows->control = windows->host = windows->blocker = nullptr;
}

bool FlashHostRectReadable(const FlashWindows& windows) {
  Desktop* desktop = InstalledDesktop();
  return desktop != nullptr && windows.host != nullptr && desktop->WindowExists(windows.host);
}

bool FlashCallVersion(const FlashWindows& windows, int32_t* version) {
  Desktop* desktop = InstalledDesktop();
  if (desktop == nullptr || windows.control == nullptr) return false;
  *version = desktop->FlashVersion();
  return true;
}

bool FlashPutMovie(const FlashWindows& windows, const char* fullPath) {
  Desktop* desktop = InstalledDesktop();
  if (desktop == nullptr || windows.control == nullptr) return false;
  desktop->PutFlashMovie(fullPath);
  return true;
}

bool FlashPutLoop(const FlashWindows& windows, bool loop) {
  Desktop* desktop = InstalledDesktop();
  if (desktop == nullptr || windows.control == nullptr) return false;
  desktop->PutFlashLoop(loop);
  return true;
}

bool FlashGetPlaying(const FlashWindows& windows, bool* playing) {
  Desktop* desktop = InstalledDesktop();
  if (desktop == nullptr || windows.control == nullptr) return false;
  *playing = desktop->FlashPlaying();
  return true;
}

bool FlashBlockerClicked() { return gBlockerClicked; }
void ClearFlashBlockerClicked() { gBlockerClicked = false; }

bool PathExists(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0;
}

}  // namespace platform
