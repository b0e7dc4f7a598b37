// The Flash control on Windows: ATL.DLL loaded at run time hosts the Shockwave Flash ActiveX
// control in a child window of the stage; the control is driven by name through IDispatch.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);

// Stays non-null once ATL has loaded and is never freed here, so the two entry points below keep
// pointing into a loaded module, and LoadFlashHosting does not load it again.
HMODULE gAtl = nullptr;
AtlAxWinInitFn gAtlAxWinInit = nullptr;
AtlAxGetControlFn gAtlAxGetControl = nullptr;
// One flag shared by every blocker window: any left click on any of them sets it, and it stays set
// until ClearFlashBlockerClicked.
bool gBlockerClicked = false;
// The instance the blocker class was registered for by this module, while it is.
bool gBlockerRegistered = false;
// UnregisterClassA needs the same instance the class was registered with, and a later
// LoadFlashHosting call may pass a different one.
HINSTANCE gBlockerInstance = nullptr;

const char kBlockerClass[] = "TovellaBlockerWindowClass";
// The locale given to every GetIDsOfNames and Invoke call in this file.
const LCID kUserDefaultLocale = 0x400;

// Notes the click, then still passes every message (the click too) to DefWindowProcA, so the
// window otherwise acts as a plain child.
LRESULT CALLBACK BlockerProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_LBUTTONDOWN) gBlockerClicked = true;
  return DefWindowProcA(window, message, w, l);
}

// FlashWindows stores the control untyped; it holds the IDispatch pointer that CreateFlashWindows
// obtained, or null.
IDispatch* Control(const FlashWindows& windows) { return static_cast<IDispatch*>(windows.control); }

// A false result means the control has no member by that name; each caller treats that as failure.
bool FindName(IDispatch* control, const wchar_t* name, DISPID* id) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  return SUCCEEDED(control->GetIDsOfNames(IID_NULL, names, 1, kUserDefaultLocale, id));
}

bool Put(IDispatch* control, const wchar_t* name, VARIANT* value) {
  DISPID id;
  if (control == nullptr || !FindName(control, name, &id)) return false;
  // A property put must name its one argument DISPID_PROPERTYPUT, or Invoke refuses it; `value`
  // stays owned by the caller.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS parameters = {value, &named, 1, 1};
  return SUCCEEDED(control->Invoke(id, IID_NULL, kUserDefaultLocale, DISPATCH_PROPERTYPUT, &parameters, nullptr,
                                   nullptr, nullptr));
}

}  // namespace

// True only when both ATL entry points were found. If ATL loads but one entry point is missing,
// gAtl still blocks a reload, so every later call also returns false.
bool LoadFlashHosting(void* applicationInstance) {
  if (gAtl == nullptr) {
    // COM stays initialised on this thread for as long as ATL may host a control: for the rest
    // of the process once ATL is loaded. A try that finds no ATL leaves COM as it found it, so
    // each Flash start that tries again does not add one more initialisation never undone.
    HRESULT com = CoInitialize(nullptr);
    gAtl = LoadLibraryA("ATL.DLL");
    if (gAtl == nullptr) {
      if (SUCCEEDED(com)) CoUninitialize();
    } else {
      gAtlAxWinInit = reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(gAtl, "AtlAxWinInit")));
      gAtlAxGetControl = reinterpret_cast<AtlAxGetControlFn>(reinterpret_cast<void*>(GetProcAddress(gAtl, "AtlAxGetControl")));
      // AtlAxWinInit registers the "AtlAxWin" window class that CreateFlashWindows builds its host
      // window from.
      if (gAtlAxWinInit != nullptr) gAtlAxWinInit();
    }
  }
  if (!gBlockerRegistered) {
    WNDCLASSA blocker;
    std::memset(&blocker, 0, sizeof blocker);
    blocker.style = CS_HREDRAW | CS_VREDRAW;
    blocker.lpfnWndProc = BlockerProcedure;
    blocker.cbWndExtra = 4;
    blocker.hInstance = static_cast<HINSTANCE>(applicationInstance);
    blocker.hCursor = LoadCursor(nullptr, IDC_ARROW);
    blocker.lpszMenuName = "";
    blocker.lpszClassName = kBlockerClass;
    // A failure is not examined further; the next start tries again.
    gBlockerRegistered = RegisterClassA(&blocker) != 0;
    gBlockerInstance = blocker.hInstance;
  }
  return gAtlAxWinInit != nullptr && gAtlAxGetControl != nullptr;
}

void UnregisterBlockerClass() {
  if (!gBlockerRegistered) return;
  UnregisterClassA(kBlockerClass, gBlockerInstance);
  gBlockerRegistered = false;
}

// Both child windows cover the stage's whole client area. Needs a prior true result from
// LoadFlashHosting, since gAtlAxGetControl is called without a check. `windows->control` must be
// null on entry, because a null value is what marks failure below.
bool CreateFlashWindows(void* stageWindow, void* applicationInstance, FlashWindows* windows) {
  HWND stage = static_cast<HWND>(stageWindow);
  HINSTANCE instance = static_cast<HINSTANCE>(applicationInstance);
  RECT area = {0, 0, 0, 0};
  GetClientRect(stage, &area);
  windows->blocker = CreateWindowExA(0, kBlockerClass, "", WS_CHILD | WS_VISIBLE, area.left, area.top,
                                     area.right - area.left, area.bottom - area.top, stage, nullptr, instance, nullptr);
  // The window text names the ActiveX control that the AtlAxWin window creates and hosts.
  windows->host = CreateWindowExA(0, "AtlAxWin", "ShockwaveFlash.ShockwaveFlash.4", WS_CHILD | WS_VISIBLE, area.left,
                                  area.top, area.right - area.left, area.bottom - area.top, stage, nullptr, instance,
                                  nullptr);
  // DestroyFlashWindows copes with partly built state: it releases or destroys only the members
  // that are non-null.
  if (windows->host == nullptr) {
    DestroyFlashWindows(windows);
    return false;
  }
  IUnknown* unknown = nullptr;
  if (gAtlAxGetControl(static_cast<HWND>(windows->host), &unknown) == S_OK && unknown != nullptr) {
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
      windows->control = dispatch;
    // The IUnknown from AtlAxGetControl is released whether or not the query worked; a successful
    // QueryInterface gives the IDispatch a reference of its own.
    unknown->Release();
  }
  if (windows->control == nullptr) {
    DestroyFlashWindows(windows);
    return false;
  }
  return true;
}

void DestroyFlashWindows(FlashWindows* windows) {
  // The control's reference is dropped before the window that hosts it is destroyed, and all three
  // handles end up null, so a second call does nothing.
  if (windows->control != nullptr) Control(*windows)->Release();
  windows->control = nullptr;
  if (windows->host != nullptr) DestroyWindow(static_cast<HWND>(windows->host));
  if (windows->blocker != nullptr) DestroyWindow(static_cast<HWND>(windows->blocker));
  windows->host = windows->blocker = nullptr;
}

// GetWindowRect fails on a handle that no longer names a window, so this tells whether the host
// window still exists.
bool FlashHostRectReadable(const FlashWindows& windows) {
  RECT rect;
  return windows.host != nullptr && GetWindowRect(static_cast<HWND>(windows.host), &rect) != 0;
}

bool FlashCallVersion(const FlashWindows& windows, int32_t* version) {
  IDispatch* control = Control(windows);
  DISPID id;
  if (control == nullptr || !FindName(control, L"FlashVersion", &id)) return false;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  if (FAILED(control->Invoke(id, IID_NULL, kUserDefaultLocale, DISPATCH_METHOD, &none, &result, nullptr, nullptr)))
    return false;
  // Converts in place whatever type the control returns into a 32-bit integer; a value that will
  // not convert gives false. VariantClear frees the result either way.
  bool ok = SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4));
  if (ok) *version = result.lVal;
  VariantClear(&result);
  return ok;
}

bool FlashPutMovie(const FlashWindows& windows, const char* fullPath) {
  // The path is UTF-8, as every path of the platform layer.
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, fullPath, -1, nullptr, 0);
  if (units <= 0) return false;
  std::vector<wchar_t> wide(static_cast<size_t>(units), 0);
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, fullPath, -1, wide.data(), units) != units) return false;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  // SysAllocString copies the wide text into a BSTR, which VariantClear frees after the put.
  value.bstrVal = SysAllocString(wide.data());
  bool ok = value.bstrVal != nullptr && Put(Control(windows), L"Movie", &value);
  VariantClear(&value);
  return ok;
}

bool FlashPutLoop(const FlashWindows& windows, bool loop) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = loop ? 1 : 0;
  return Put(Control(windows), L"Loop", &value);
}

bool FlashGetPlaying(const FlashWindows& windows, bool* playing) {
  IDispatch* control = Control(windows);
  DISPID id;
  if (control == nullptr || !FindName(control, L"Playing", &id)) return false;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  if (FAILED(control->Invoke(id, IID_NULL, kUserDefaultLocale, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)))
    return false;
  // Only a VT_BOOL reply is accepted; any other type counts as failure and is not converted,
  // unlike in FlashCallVersion.
  bool ok = result.vt == VT_BOOL;
  if (ok) *playing = result.boolVal != 0;
  VariantClear(&result);
  return ok;
}

// Reads the flag without clearing it; the caller resets it with ClearFlashBlockerClicked.
bool FlashBlockerClicked() { return gBlockerClicked; }
void ClearFlashBlockerClicked() { gBlockerClicked = false; }

}  // namespace platform
