// The desktop on Windows: a real stage window where the system can make one (under Wine without
// a display it cannot, and the stage is then none), and the desktop directives acting on the real
// windows, mouse and display; the flash directives command the test Flash control.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop.h"

namespace twhost {
namespace {

HWND gStage = nullptr;
// The window of "another application": a top-level window whose module is not the program's.
HWND gOther = nullptr;
// A window of another process whose module handle is this program's own (twimpostor).
HWND gImpostor = nullptr;
bool gLeftHeld = false;
bool gRightHeld = false;

// Where the stage and the other window lie on the screen, apart, and a point on neither of them
// where a held mouse button lands on the bare desktop and so activates no window of ours.
const RECT kStageRect = {0, 0, 640, 480};
const RECT kOtherRect = {700, 40, 1000, 340};
const POINT kBareDesktop = {1010, 750};

// What the Xtra names its click-catching window class.
const char kBlockerClass[] = "TovellaBlockerWindowClass";

// Lets the windows of this thread handle what the system queued for them (activation, input).
void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

HWND MakeTopLevelWindow(const char* title, const RECT& at, HINSTANCE module) {
  return CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW, at.left, at.top, at.right - at.left,
                         at.bottom - at.top, nullptr, nullptr, module, nullptr);
}

bool BringToFront(HWND window, std::string* why) {
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  PumpMessages();
  if (GetForegroundWindow() != window) {
    *why = "the system did not bring the window to the front";
    return false;
  }
  return true;
}

// Brings another process's window to the front. Its thread takes part in the change, so the
// window may come to the front only after a moment: looked at again for up to ten seconds.
bool BringOtherProcessToFront(HWND window, std::string* why) {
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  for (int i = 0; i < 1000 && GetForegroundWindow() != window; ++i) {
    PumpMessages();
    Sleep(10);
  }
  if (GetForegroundWindow() != window) {
    *why = "the system did not bring the other program's window to the front";
    return false;
  }
  return true;
}

// Starts twimpostor from this program's folder with this program's module address, and reads
// the handle of the window it made. Null, with *why set, when that fails.
HWND StartImpostor(std::string* why) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string program(path, length < sizeof path ? length : 0);
  program = program.substr(0, program.find_last_of("\\/") + 1) + "twimpostor.exe";
  char arguments[128];
  std::snprintf(arguments, sizeof arguments, " %lx %llx", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr))));
  std::string commandLine = "\"" + program + "\"" + arguments;

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    *why = "no pipe for the impostor program";
    return nullptr;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  bool started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process) != 0;
  CloseHandle(writeEnd);
  std::string said;
  if (started) {
    char buffer[256];
    DWORD read = 0;
    while (said.find('\n') == std::string::npos && ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
      said.append(buffer, read);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  auto window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(said.c_str(), nullptr, 16)));
  if (window == nullptr || !IsWindow(window)) {
    *why = started ? "the impostor program made no window: " + said : "cannot start " + program;
    return nullptr;
  }
  // What makes it an impostor: the system reports this program's module handle for its window.
  if (GetWindowLongPtrA(window, GWLP_HINSTANCE) != reinterpret_cast<LONG_PTR>(GetModuleHandleA(nullptr))) {
    *why = "the impostor program's window does not report this program's module handle";
    return nullptr;
  }
  return window;
}

bool SendButton(DWORD flags) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  bool sent = SendInput(1, &input, sizeof input) == 1;
  PumpMessages();
  return sent;
}

bool ButtonDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// The test Flash control reads its commands from this process's environment (see the control).
void SetControlSetting(const char* name, const std::string& value) { SetEnvironmentVariableA(name, value.c_str()); }

}  // namespace

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

void OpenStage(void** applicationInstance, void** stageWindow) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  *applicationInstance = instance;
  gStage = MakeTopLevelWindow("Stage", kStageRect, instance);
  *stageWindow = gStage;
  // A game starts in front, as a player's window does when it opens.
  std::string ignored;
  if (gStage != nullptr) BringToFront(gStage, &ignored);
}

bool SetForeground(const std::string& which, std::string* why) {
  if (gStage == nullptr) {
    *why = "foreground needs a display: there is no stage window";
    return false;
  }
  if (which == "game") return BringToFront(gStage, why);
  if (which == "other") {
    // Any module but the program's will do; the system's own kernel32 is always there.
    if (gOther == nullptr) gOther = MakeTopLevelWindow("Another application", kOtherRect, GetModuleHandleA("kernel32.dll"));
    if (gOther == nullptr) {
      *why = "the other application's window cannot be made";
      return false;
    }
    return BringToFront(gOther, why);
  }
  if (which == "impostor") {
    if (gImpostor == nullptr) gImpostor = StartImpostor(why);
    return gImpostor != nullptr && BringOtherProcessToFront(gImpostor, why);
  }
  if (which == "none") {
    // With none of the visible top-level windows left, nothing is in front.
    ShowWindow(gStage, SW_HIDE);
    if (gOther != nullptr) ShowWindow(gOther, SW_HIDE);
    if (gImpostor != nullptr) ShowWindow(gImpostor, SW_HIDE);
    PumpMessages();
    if (GetForegroundWindow() != nullptr) {
      *why = "a window stayed in front with every window hidden";
      return false;
    }
    return true;
  }
  *why = "foreground takes game, other, impostor or none";
  return false;
}

bool SetMouse(const std::string& which, std::string* why) {
  bool left = which == "left" || which == "both";
  bool right = which == "right" || which == "both";
  if (!left && !right && which != "none") {
    *why = "mouse takes left, right, both or none";
    return false;
  }
  if (gStage == nullptr) {
    *why = "mouse needs a display: there is no stage window";
    return false;
  }
  SetCursorPos(kBareDesktop.x, kBareDesktop.y);
  PumpMessages();
  HWND front = GetForegroundWindow();
  bool sent = true;
  if (left != gLeftHeld) sent = SendButton(left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP) && sent;
  if (right != gRightHeld) sent = SendButton(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP) && sent;
  gLeftHeld = left;
  gRightHeld = right;
  if (!sent || ButtonDown(VK_LBUTTON) != left || ButtonDown(VK_RBUTTON) != right) {
    *why = "the system does not report the mouse buttons as set";
    return false;
  }
  if (GetForegroundWindow() != front) {
    *why = "the mouse button changed the window in front";
    return false;
  }
  return true;
}

// The mode the display is in. Whether DirectDraw holds it exclusively cannot be seen from here.
bool DescribeDisplay(std::string* line, std::string* why) {
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
    *why = "the current display mode cannot be read";
    return false;
  }
  *line = "display " + std::to_string(mode.dmPelsWidth) + "x" + std::to_string(mode.dmPelsHeight) + "x" +
          std::to_string(mode.dmBitsPerPel);
  return true;
}

bool FlashDirective(const std::string& what, int number, std::string* why) {
  if (what == "ended") {
    char count[32] = "";
    GetEnvironmentVariableA("TW_TEST_FLASH_ENDED", count, sizeof count);
    SetControlSetting("TW_TEST_FLASH_ENDED", std::to_string(std::atol(count) + 1));
    return true;
  }
  if (what == "version") {
    SetControlSetting("TW_TEST_FLASH_VERSION", std::to_string(number));
    return true;
  }
  if (what == "missing") {
    SetControlSetting("TW_TEST_FLASH_MISSING", "1");
    return true;
  }
  if (what == "click") {
    // A real left click in the middle of the blocker window, through the system's input queue.
    HWND blocker = gStage != nullptr ? FindWindowExA(gStage, nullptr, kBlockerClass, nullptr) : nullptr;
    RECT area;
    if (blocker == nullptr || !GetWindowRect(blocker, &area)) {
      *why = "there is no blocker window over the stage to click";
      return false;
    }
    POINT middle = {(area.left + area.right) / 2, (area.top + area.bottom) / 2};
    SetCursorPos(middle.x, middle.y);
    PumpMessages();
    if (WindowFromPoint(middle) != blocker) {
      *why = "the blocker window is not the window under the pointer";
      return false;
    }
    if (!SendButton(MOUSEEVENTF_LEFTDOWN) || !SendButton(MOUSEEVENTF_LEFTUP)) {
      *why = "the click could not be sent";
      return false;
    }
    return true;
  }
  *why = "flash takes ended, click, version N or missing";
  return false;
}

}  // namespace twhost
