// twsim: the state of the simulated desktop.
#include "twsim.h"

namespace twsim {
namespace {

// Handles as the Xtra sees them; only their identity matters.
void* const kStageWindow = reinterpret_cast<void*>(0x1001);
void* const kOtherWindow = reinterpret_cast<void*>(0x2001);
void* const kGameModule = reinterpret_cast<void*>(0x400000);
void* const kOtherModule = reinterpret_cast<void*>(0x500000);

struct State {
  Front front = Front::Game;
  bool left = false;
  bool right = false;
  Display display = {1024, 768, 32, false};
  bool readable = true;
  bool accepts[3] = {true, true, true};  // 32, 16, 8
};

State& Desk() {
  static State state;
  return state;
}

}  // namespace

void Reset() { Desk() = State(); }

void SetForeground(Front front) { Desk().front = front; }

void* ForegroundWindow() {
  switch (Desk().front) {
    case Front::Game: return kStageWindow;
    case Front::Other: return kOtherWindow;
    case Front::None: break;
  }
  return nullptr;
}

void* WindowModule(void* window) {
  if (window == kStageWindow) return kGameModule;
  if (window == kOtherWindow) return kOtherModule;
  return nullptr;
}

void* StageWindow() { return kStageWindow; }
void* ApplicationInstance() { return kGameModule; }

void SetButtons(bool left, bool right) {
  Desk().left = left;
  Desk().right = right;
}

bool ButtonDown() { return Desk().left || Desk().right; }

Display CurrentDisplay() { return Desk().display; }
void SetSettingsReadable(bool readable) { Desk().readable = readable; }
bool SettingsReadable() { return Desk().readable; }

void SetAcceptedDepths(bool depth32, bool depth16, bool depth8) {
  Desk().accepts[0] = depth32;
  Desk().accepts[1] = depth16;
  Desk().accepts[2] = depth8;
}

void SetCooperative(bool exclusive) { Desk().display.exclusive = exclusive; }

bool SetDisplayMode(int width, int height, int bitsPerPixel) {
  int slot = bitsPerPixel == 32 ? 0 : bitsPerPixel == 16 ? 1 : bitsPerPixel == 8 ? 2 : -1;
  if (slot < 0 || !Desk().accepts[slot]) return false;
  Desk().display.width = width;
  Desk().display.height = height;
  Desk().display.bitsPerPixel = bitsPerPixel;
  return true;
}

void RestoreDisplayMode() {
  Desk().display.width = 1024;
  Desk().display.height = 768;
  Desk().display.bitsPerPixel = 32;
}

}  // namespace twsim
