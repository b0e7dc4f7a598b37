// twsim: the state of the simulated desktop, and the desktop through which the Xtra sees it.
#include "twsim.h"

#include <cstdint>

namespace twsim {
namespace {

// Handles as the Xtra sees them; only their identity matters.
void* const kStageWindow = reinterpret_cast<void*>(0x1001);
// Fixed handles below 0x3001, the first handle CreateWindowOfClass gives, so a made window starts
// above each of them.
void* const kOtherWindow = reinterpret_cast<void*>(0x2001);
void* const kImpostorWindow = reinterpret_cast<void*>(0x2002);  // another process's
void* const kGameModule = reinterpret_cast<void*>(0x400000);
void* const kOtherModule = reinterpret_cast<void*>(0x500000);

// All of the simulated desktop's state; Reset replaces it with a fresh State, so these
// initializers are the starting state.
struct State {
  Front front = Front::Game;
  bool left = false;
  bool right = false;
  // Index 0 counts left-button queries and index 1 right-button ones, for both MouseButtonDown and
  // ButtonQueries.
  int queries[2] = {0, 0};  // left, right
  Display display = {1024, 768, 32, false};
  bool readable = true;
  // Same order as the slot SetDisplayMode computes from the depth.
  bool accepts[3] = {true, true, true};  // 32, 16, 8
  FlashState flash;
  // Non-null means the blocker class is registered; ClickBlocker calls it.
  void (*blocker)() = nullptr;
  std::vector<std::string> calls;
  std::vector<void*> windows;
  // Reset sets this back to 0x3001, so handles repeat from one test to the next.
  uintptr_t nextWindow = 0x3001;
};

// A function-local static, built on first use and shared by the Simulation and the free functions
// below.
State& Desk() {
  static State state;
  return state;
}

void RecordCall(const std::string& call) { Desk().calls.push_back(call); }

class Simulation final : public platform::Desktop {
 public:
  platform::WindowHandle ForegroundWindow() override {
    switch (Desk().front) {
      case Front::Game: return kStageWindow;
      case Front::Other: return kOtherWindow;
      case Front::Impostor: return kImpostorWindow;
      case Front::None: break;
    }
    // Front::None gives no foreground window.
    return nullptr;
  }

  platform::ModuleHandle WindowModule(platform::WindowHandle window) override {
    if (window == kStageWindow) return kGameModule;
    if (window == kOtherWindow) return kOtherModule;
    // The impostor's module equals the game's, so only WindowOfThisProcess tells the two apart.
    if (window == kImpostorWindow) return kGameModule;  // the same address, in the other process
    return nullptr;
  }

  bool WindowOfThisProcess(platform::WindowHandle window) override {
    return window != nullptr && window != kImpostorWindow;
  }

  bool MouseButtonDown(platform::MouseButton button) override {
    bool left = button == platform::MouseButton::Left;
    // Every query is counted, whether or not the button is down.
    ++Desk().queries[left ? 0 : 1];
    return left ? Desk().left : Desk().right;
  }

  bool CurrentBitsPerPixel(int* bitsPerPixel) override {
    // When the settings are unreadable, the output is left untouched and false returned.
    if (!Desk().readable) return false;
    *bitsPerPixel = Desk().display.bitsPerPixel;
    return true;
  }

  void SetExclusive(bool exclusive) override { Desk().display.exclusive = exclusive; }

  bool SetDisplayMode(int width, int height, int bitsPerPixel) override {
    // A depth other than 32, 16 or 8 (say 24) gives slot -1 and is refused, leaving the display as
    // it was.
    int slot = bitsPerPixel == 32 ? 0 : bitsPerPixel == 16 ? 1 : bitsPerPixel == 8 ? 2 : -1;
    if (slot < 0 || !Desk().accepts[slot]) return false;
    Desk().display.width = width;
    Desk().display.height = height;
    Desk().display.bitsPerPixel = bitsPerPixel;
    return true;
  }

  // Always back to 1024 by 768 at 32 bits, not to the mode before the change; the exclusive flag
  // is left as it is.
  void RestoreDisplayMode() override {
    Desk().display.width = 1024;
    Desk().display.height = 768;
    Desk().display.bitsPerPixel = 32;
  }

  void RegisterBlockerClass(void (*clicked)()) override { Desk().blocker = clicked; }
  void UnregisterBlockerClass() override { Desk().blocker = nullptr; }
  bool BlockerClassRegistered() override { return Desk().blocker != nullptr; }

  platform::WindowHandle CreateWindowOfClass(const char* className, const char* title) override {
    // The title is appended only when non-empty: "CreateWindow C" or "CreateWindow C T".
    RecordCall(std::string("CreateWindow ") + className + (title && *title ? std::string(" ") + title : ""));
    void* window = reinterpret_cast<void*>(Desk().nextWindow++);
    Desk().windows.push_back(window);
    return window;
  }

  bool WindowExists(platform::WindowHandle window) override {
    for (void* w : Desk().windows) {
      if (w == window) return true;
    }
    return false;
  }

  // A window not in the list (never made or already destroyed) is ignored and no call is recorded.
  void DestroyWindow(platform::WindowHandle window) override {
    auto& all = Desk().windows;
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (*it == window) {
        all.erase(it);
        RecordCall("DestroyWindow");
        return;
      }
    }
  }

  bool GetFlashControl(platform::WindowHandle) override {
    RecordCall("AtlAxGetControl");
    return Desk().flash.available;
  }

  void ReleaseFlashControl() override { RecordCall("Release control"); }

  int32_t FlashVersion() override {
    RecordCall("Invoke FlashVersion");
    // The major version in the high 16 bits: 10 gives 0xA0000.
    return Desk().flash.majorVersion << 16;
  }

  void PutFlashMovie(const char* fullPath) override {
    std::string path(fullPath);
    // Records only the name after the last '/': "/m/intro.swf" gives "intro.swf"; with no '/',
    // npos + 1 wraps to 0 and the whole path is kept.
    RecordCall("Put Movie " + path.substr(path.find_last_of('/') + 1));
    Desk().flash.playing = true;
  }

  void PutFlashLoop(bool loop) override { RecordCall(loop ? "Put Loop 1" : "Put Loop 0"); }

  bool FlashPlaying() override {
    RecordCall("Get Playing");
    return Desk().flash.playing;
  }
};

}  // namespace

platform::Desktop* SimulatedDesktop() {
  static Simulation desktop;
  return &desktop;
}

// The Simulation object holds no state of its own, so this resets everything it reports.
void Reset() { Desk() = State(); }

FlashState& Flash() { return Desk().flash; }
void FlashEnded() { Desk().flash.playing = false; }
bool BlockerClassRegistered() { return Desk().blocker != nullptr; }
// Does nothing when no class is registered.
void ClickBlocker() {
  if (Desk().blocker != nullptr) Desk().blocker();
}

int LiveWindows() { return static_cast<int>(Desk().windows.size()); }
// A reference into the state, so a test may clear the list between steps; Reset empties it.
std::vector<std::string>& FlashCalls() { return Desk().calls; }

void SetForeground(Front front) { Desk().front = front; }
void* StageWindow() { return kStageWindow; }
void* ApplicationInstance() { return kGameModule; }

void SetButtons(bool left, bool right) {
  Desk().left = left;
  Desk().right = right;
}

int ButtonQueries(Button button) { return Desk().queries[button == Button::Left ? 0 : 1]; }

Display CurrentDisplay() { return Desk().display; }
void SetSettingsReadable(bool readable) { Desk().readable = readable; }

void SetAcceptedDepths(bool depth32, bool depth16, bool depth8) {
  Desk().accepts[0] = depth32;
  Desk().accepts[1] = depth16;
  Desk().accepts[2] = depth8;
}

}  // namespace twsim
