// The Windows side of the platform seam.
//   paths and folders: PathSeparator, LogFilePath, AppDataFolder, MakeDirectory
//   time: LocalTimeNow, LocalTimeAt
//   identifiers: NewGuid
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {

char PathSeparator() { return '\\'; }

std::string LogFilePath() { return "c:\\fenwold.log"; }

// The 64-bit functions by name: in the 32-bit build time_t, time and localtime_s are 32 bits.
void LocalTimeNow(std::tm* out) { LocalTimeAt(static_cast<int64_t>(_time64(nullptr)), out); }

bool LocalTimeAt(int64_t secondsSince1970, std::tm* out) {
  __time64_t seconds = secondsSince1970;
  return _localtime64_s(out, &seconds) == 0;
}

bool AppDataFolder(bool allUsers, std::string* out) {
  char path[MAX_PATH] = "";
  if (!SHGetSpecialFolderPathA(nullptr, path, allUsers ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, TRUE))
    return false;
  *out = path;
  return true;
}

void MakeDirectory(const char* path) { CreateDirectoryA(path, nullptr); }

bool MoveFileOver(const char* from, const char* to) {
  if (FileStepFails(FileStep::Replace)) return false;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FlushToDisk(std::FILE* file) {
  if (FileStepFails(FileStep::Flush)) return false;
  if (std::fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool NewGuid(uint8_t out[16]) {
  if (NewGuidFails()) return false;
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return false;
  std::memcpy(out, &guid, sizeof guid);
  return true;
}

}  // namespace platform

// ---- Windows, input and the display: user32 and DirectDraw 7 ----
#include <ddraw.h>

namespace platform {

WindowHandle ForegroundWindow() { return GetForegroundWindow(); }

ModuleHandle WindowModule(WindowHandle window) {
  if (window == nullptr) return nullptr;
  // GetWindowLongA with GWL_HINSTANCE on 32-bit Windows (the macro's own expansion there); the
  // pointer-wide form where a module handle does not fit in a LONG.
  return reinterpret_cast<ModuleHandle>(GetWindowLongPtrA(static_cast<HWND>(window), GWLP_HINSTANCE));
}

bool WindowOfThisProcess(WindowHandle window) {
  if (window == nullptr) return false;
  DWORD process = 0;
  return GetWindowThreadProcessId(static_cast<HWND>(window), &process) != 0 && process == GetCurrentProcessId();
}

bool MouseButtonDown(MouseButton button) {
  return (GetAsyncKeyState(button == MouseButton::Left ? VK_LBUTTON : VK_RBUTTON) & 0x8000) != 0;
}

bool CurrentBitsPerPixel(int* bitsPerPixel) {
  DEVMODEA mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return false;
  *bitsPerPixel = static_cast<int>(mode.dmBitsPerPel);
  return true;
}

DirectDisplay* DirectDisplay::Create() {
  void* object = nullptr;
  if (FAILED(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr)) || object == nullptr) return nullptr;
  return new DirectDisplay(object);
}

DirectDisplay::~DirectDisplay() { static_cast<IDirectDraw7*>(mObject)->Release(); }

bool DirectDisplay::SetExclusive(WindowHandle window) {
  return SUCCEEDED(static_cast<IDirectDraw7*>(mObject)->SetCooperativeLevel(static_cast<HWND>(window),
                                                                           DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE));
}

bool DirectDisplay::SetNormal() {
  return SUCCEEDED(static_cast<IDirectDraw7*>(mObject)->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
}

bool DirectDisplay::SetMode(int width, int height, int bitsPerPixel) {
  return SUCCEEDED(static_cast<IDirectDraw7*>(mObject)->SetDisplayMode(
      static_cast<DWORD>(width), static_cast<DWORD>(height), static_cast<DWORD>(bitsPerPixel), 0, 0));
}

bool DirectDisplay::RestoreMode() { return SUCCEEDED(static_cast<IDirectDraw7*>(mObject)->RestoreDisplayMode()); }

}  // namespace platform

// ---- Modules and the program ----
namespace platform {

void* LoadModule(const char* name) { return LoadLibraryA(name); }
void* ModuleFunction(void* module, const char* name) {
  return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}
void UnloadModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}
const char* ModuleSuffix() { return ".dll"; }

std::string ProgramPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  return std::string(path, n);
}

}  // namespace platform
