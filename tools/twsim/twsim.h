// twsim: the simulated desktop of the Linux build. The host stand-in sets its state; the Xtra's
// platform layer reads and changes it. Both link this one shared library, so they share it.
#pragma once

#include <string>
#include <vector>

namespace twsim {

// Other: a window of this process from another module. Impostor: a window of another process
// whose module lies at the game's address, as every program built without relocation loads at one.
enum class Front { None, Game, Other, Impostor };

// Back to the starting state: the stage window in front, no button down, a 1024 by 768 display
// at 32 bits per pixel with the normal cooperative level, its settings readable.
void Reset();

// Windows and modules.
void SetForeground(Front front);
void* ForegroundWindow();
void* WindowModule(void* window);
bool WindowOfThisProcess(void* window);
void* StageWindow();
void* ApplicationInstance();

// Mouse buttons. Each query is counted: on the real system a query changes what the next one
// reports (the "pressed since the last query" bit), so tests check which buttons were asked.
enum class Button { Left, Right };
void SetButtons(bool left, bool right);
bool ButtonDown(Button button);
int ButtonQueries(Button button);

// The display.
struct Display {
  int width;
  int height;
  int bitsPerPixel;
  bool exclusive;  // cooperative level fullscreen and exclusive
};
Display CurrentDisplay();
void SetSettingsReadable(bool readable);
bool SettingsReadable();
// Which depths SetDisplayMode accepts; all of them unless limited.
void SetAcceptedDepths(bool depth32, bool depth16, bool depth8);
void SetCooperative(bool exclusive);
bool SetDisplayMode(int width, int height, int bitsPerPixel);
void RestoreDisplayMode();

// The Flash control. The Xtra's platform layer makes its windows here; each call it makes is
// recorded in order, so tests can check the sequence.
struct FlashState {
  bool available = true;  // whether the control exists at all
  int majorVersion = 10;
  bool playing = false;   // set by loading a movie, cleared by FlashEnded
};
FlashState& Flash();
void FlashEnded();
// The blocker window class, with the window procedure the Xtra gives for it. As on the real
// system the class outlives the module that registered it unless that module unregisters it.
void RegisterBlockerClass(void (*procedure)());
void UnregisterBlockerClass();
bool BlockerClassRegistered();
// A left click on the blocker window: runs the procedure of the blocker window class.
void ClickBlocker();
// Windows made over the stage, by class name; a window that was destroyed is gone.
void* CreateWindowOfClass(const char* className, const char* title);
bool WindowExists(void* window);
void DestroyWindowOf(void* window);
int LiveWindows();
// "CreateWindow TovellaBlockerWindowClass", "Invoke FlashVersion", and so on.
std::vector<std::string>& FlashCalls();
void RecordFlashCall(const std::string& call);

}  // namespace twsim
