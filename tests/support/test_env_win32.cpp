// Test support on Windows (under Wine): the prefix belongs to the test run, so only the log file
// left by an earlier test needs removing; the application data folder is moved through the
// user's shell folders in the registry.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "support/test_env.h"

namespace tw::test {
namespace {

// Where the shell looks up the user's folders: its own value first, the older key after.
const wchar_t* const kShellFolderKeys[2] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
};

std::wstring Wide(const std::string& text, UINT codePage) {
  int n = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  std::vector<wchar_t> wide(static_cast<size_t>(n > 0 ? n : 1), 0);
  if (n > 0) MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), n);
  return wide.data();
}

}  // namespace

void IsolateUserFolders() {
  // A file, or the folder a test put in its place to make the log unwritable.
  std::error_code ignored;
  std::filesystem::remove(FsPath(platform::LogFilePath()), ignored);
}

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(Wide(path, CP_UTF8)); }

namespace {

// `wide` and all within it, by the wide calls in the "\\?\" form, which take a path of any length.
void RemoveTreeWide(const std::wstring& wide) {
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(wide.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") RemoveTreeWide(wide + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(wide.c_str());
}

}  // namespace

// std::filesystem refuses paths past 260 characters here, and its remove_all does not end on one.
void RemoveTree(const std::string& path) {
  std::wstring wide = Wide(path, CP_UTF8);
  while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  if (wide.size() > 2 && wide[1] == L':') wide = L"\\\\?\\" + wide;
  RemoveTreeWide(wide);
}

std::string HostText(const std::string& utf8) {
  std::wstring wide = Wide(utf8, CP_UTF8);
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> text(static_cast<size_t>(n > 0 ? n : 1), 0);
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
  return text.data();
}

std::string ProfilesFolder() { return "C:\\users\\"; }

AppDataFolderAt::AppDataFolderAt(const std::string& folder) {
  std::wstring value = Wide(folder, CP_UTF8);
  for (int i = 0; i < 2; ++i) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolderKeys[i], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      continue;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"AppData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      mSaved[i].bytes.resize(size);
      RegQueryValueExW(key, L"AppData", nullptr, &type, reinterpret_cast<BYTE*>(&mSaved[i].bytes[0]), &size);
      mSaved[i].bytes.resize(size);
      mSaved[i].type = type;
      mSaved[i].present = true;
    }
    RegSetValueExW(key, L"AppData", 0, i == 0 ? REG_EXPAND_SZ : REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
}

AppDataFolderAt::~AppDataFolderAt() {
  for (int i = 0; i < 2; ++i) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolderKeys[i], 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
    if (mSaved[i].present) {
      RegSetValueExW(key, L"AppData", 0, mSaved[i].type, reinterpret_cast<const BYTE*>(mSaved[i].bytes.data()),
                     static_cast<DWORD>(mSaved[i].bytes.size()));
    } else {
      RegDeleteValueW(key, L"AppData");
    }
    RegCloseKey(key);
  }
}

void* ApplicationInstance() { return GetModuleHandleA(nullptr); }

bool BlockerClassRegistered(void* applicationInstance) {
  WNDCLASSA found;
  return GetClassInfoA(static_cast<HINSTANCE>(applicationInstance), "TovellaBlockerWindowClass", &found) != 0;
}

// From the top of the stack (the thread's information block) down to the start of its reserved
// region, which VirtualQuery finds from any address inside it.
size_t ThisThreadStackReserve() {
  auto* block = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(&region, &region, sizeof region) == 0) return 0;
  return static_cast<size_t>(static_cast<char*>(block->StackBase) - static_cast<char*>(region.AllocationBase));
}

}  // namespace tw::test
