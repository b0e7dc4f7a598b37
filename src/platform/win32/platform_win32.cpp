// The Windows side of the platform seam.
//   paths and folders: PathSeparator, PathFromHostText, PathForLog, LogFilePath, OpenFile,
//     RemoveFile, AppDataFolder, MakeDirectory, PathExists, MoveFileOver (UTF-8 paths, wide calls)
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
#include <cwchar>
#include <vector>

#include "platform/platform.h"

namespace platform {

char PathSeparator() { return '\\'; }

namespace {

// The most UTF-16 units of a path the wide calls are given here: well above the longest path the
// Xtra makes (the application data folder, "Tovella", a game name of at most 1023 characters and
// a file name), and small enough for the stack.
constexpr DWORD kWidePathUnits = 2048;
// From this length on the plain calls refuse a path (CreateDirectoryW's limit is the lowest).
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// A UTF-8 path as the wide calls take it, in buffers of its own: nothing is allocated, since the
// log opens its file through here when memory has run out. A path of kPlainPathLimit units or
// more is made absolute and given its "\\?\" form ("\\?\UNC\" for a share), in which the
// system takes it whole; the plain form is kept below that, where it behaves as it always did.
class WidePath {
 public:
  explicit WidePath(const char* utf8) {
    if (utf8 == nullptr) return;
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, mPlain, kWidePathUnits);
    if (units <= 0) return;
    mText = mPlain;
    if (static_cast<size_t>(units - 1) >= kPlainPathLimit && !MakeLong()) mText = nullptr;
  }
  bool Ok() const { return mText != nullptr; }
  const wchar_t* Text() const { return mText; }

 private:
  bool MakeLong() {
    if (std::wcsncmp(mPlain, L"\\\\?\\", 4) == 0) return true;  // already in that form
    // Resolved as the plain calls would: "/" and "." and ".." and trailing dots and spaces.
    const DWORD room = kWidePathUnits - 8;
    DWORD n = GetFullPathNameW(mPlain, room, mLong + 8, nullptr);
    if (n == 0 || n >= room) return false;
    wchar_t* full = mLong + 8;
    if (full[0] == L'\\' && full[1] == L'\\') {
      if (full[2] == L'?' || full[2] == L'.') {  // a device path: as it is
        mText = full;
        return true;
      }
      // \\server\share\... becomes \\?\UNC\server\share\...: the prefix ends where the
      // share's first backslash begins.
      std::memcpy(mLong + 2, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
      mText = mLong + 2;
      return true;
    }
    std::memcpy(mLong + 4, L"\\\\?\\", 4 * sizeof(wchar_t));
    mText = mLong + 4;
    return true;
  }

  wchar_t mPlain[kWidePathUnits];
  wchar_t mLong[kWidePathUnits];
  const wchar_t* mText = nullptr;
};

bool Utf8FromWide(const wchar_t* wide, std::string* out) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::vector<char> text(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr) != bytes) return false;
  *out = text.data();
  return true;
}

// `text` of code page `from` through UTF-16 into code page `to`; "" when it does not convert.
std::string Recode(const char* text, UINT from, UINT to, DWORD fromFlags, DWORD toFlags) {
  if (text == nullptr || text[0] == '\0') return "";
  int units = MultiByteToWideChar(from, fromFlags, text, -1, nullptr, 0);
  if (units <= 0) return "";
  std::vector<wchar_t> wide(static_cast<size_t>(units));
  if (MultiByteToWideChar(from, fromFlags, text, -1, wide.data(), units) != units) return "";
  int bytes = WideCharToMultiByte(to, toFlags, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "";
  std::vector<char> out(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(to, toFlags, wide.data(), -1, out.data(), bytes, nullptr, nullptr) != bytes) return "";
  return std::string(out.data());
}

}  // namespace

std::string PathFromHostText(const char* text) { return Recode(text, CP_ACP, CP_UTF8, 0, 0); }

// No best fit: a character the code page lacks shows as "?", not as a look-alike that names
// another folder.
std::string PathForLog(const char* path) {
  return Recode(path, CP_UTF8, CP_ACP, MB_ERR_INVALID_CHARS, WC_NO_BEST_FIT_CHARS);
}

bool LogFilePath(char* out, size_t size) {
  static const char kPath[] = "c:\\fenwold.log";
  if (size < sizeof kPath) return false;
  std::memcpy(out, kPath, sizeof kPath);
  return true;
}

std::string LogFilePath() {
  char path[32];
  return LogFilePath(path, sizeof path) ? path : "";
}

std::FILE* OpenFile(const char* path, const char* mode) {
  WidePath wide(path);
  wchar_t wideMode[8];
  size_t n = std::strlen(mode);
  if (!wide.Ok() || n >= sizeof wideMode / sizeof wideMode[0]) return nullptr;
  for (size_t i = 0; i <= n; ++i) wideMode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
  return _wfopen(wide.Text(), wideMode);
}

bool RemoveFile(const char* path) {
  WidePath wide(path);
  return wide.Ok() && DeleteFileW(wide.Text()) != 0;
}

// The 64-bit functions by name: in the 32-bit build time_t, time and localtime_s are 32 bits.
void LocalTimeNow(std::tm* out) { LocalTimeAt(static_cast<int64_t>(_time64(nullptr)), out); }

bool LocalTimeAt(int64_t secondsSince1970, std::tm* out) {
  __time64_t seconds = secondsSince1970;
  return _localtime64_s(out, &seconds) == 0;
}

bool AppDataFolder(bool allUsers, std::string* out) {
  wchar_t path[MAX_PATH] = L"";
  if (!SHGetSpecialFolderPathW(nullptr, path, allUsers ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, TRUE)) return false;
  std::string text;
  if (!Utf8FromWide(path, &text)) return false;
  *out = text;
  return true;
}

bool MakeDirectory(const char* path) {
  WidePath wide(path);
  if (!wide.Ok()) return false;
  CreateDirectoryW(wide.Text(), nullptr);
  DWORD attributes = GetFileAttributesW(wide.Text());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const char* path) {
  WidePath wide(path);
  return wide.Ok() && GetFileAttributesW(wide.Text()) != INVALID_FILE_ATTRIBUTES;
}

bool MoveFileOver(const char* from, const char* to) {
  if (FileStepFails(FileStep::Replace)) return false;
  WidePath wideFrom(from), wideTo(to);
  if (!wideFrom.Ok() || !wideTo.Ok()) return false;
  return MoveFileExW(wideFrom.Text(), wideTo.Text(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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

void* LoadModule(const char* name) {
  WidePath wide(name);
  return wide.Ok() ? LoadLibraryW(wide.Text()) : nullptr;
}
void* ModuleFunction(void* module, const char* name) {
  return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}
void UnloadModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}
const char* ModuleSuffix() { return ".dll"; }

std::string ProgramPath() {
  wchar_t path[kWidePathUnits];
  DWORD n = GetModuleFileNameW(nullptr, path, kWidePathUnits);
  std::string text;
  if (n == 0 || n >= kWidePathUnits || !Utf8FromWide(path, &text)) return "";
  return text;
}

}  // namespace platform
