// The desktop on Windows: a real stage window where the system can make one (under Wine without
// a display it cannot, and the stage is then none). The simulation directives do not exist here.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "desktop.h"

namespace twhost {

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

void OpenStage(void** applicationInstance, void** stageWindow) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  *applicationInstance = instance;
  *stageWindow = CreateWindowExA(0, "STATIC", "Stage", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                 instance, nullptr);
}

bool SetForeground(const std::string&, std::string* why) {
  *why = "foreground is a Linux-only directive";
  return false;
}

bool SetMouse(const std::string&, std::string* why) {
  *why = "mouse is a Linux-only directive";
  return false;
}

bool DescribeDisplay(std::string*, std::string* why) {
  *why = "display is a Linux-only directive";
  return false;
}

bool FlashDirective(const std::string&, int, std::string* why) {
  *why = "flash is a Linux-only directive";
  return false;
}

}  // namespace twhost
