// twsim: the simulated desktop of the Linux build. A program shows it to the Xtra by installing
// it in the platform layer (platform::InstallDesktop(twsim::SimulatedDesktop())): twhost does at
// start, and so does every test program. The host stand-in and the tests set its state through
// the functions below; the Xtra's platform layer reads and changes it through the desktop.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/desktop.h"

namespace twsim {

// The simulated desktop, for platform::InstallDesktop. One for the process; never destroyed.
platform::Desktop* SimulatedDesktop();

// Other: a window of this process from another module. Impostor: a window of another process
// whose module lies at the game's address, as every program built without relocation loads at one.
enum class Front { None, Game, Other, Impostor };

// Back to the starting state: the stage window in front, no button down, a 1024 by 768 display
// at 32 bits per pixel with the normal cooperative level, its settings readable.
void Reset();

// Windows and modules.
void SetForeground(Front front);
void* StageWindow();
void* ApplicationInstance();

// Mouse buttons. Each query is counted: on the real system a query changes what the next one
// reports (the "pressed since the last query" bit), so tests check which buttons were asked.
enum class Button { Left, Right };
void SetButtons(bool left, bool right);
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
// Which depths the desktop's SetDisplayMode accepts; all of them unless limited.
void SetAcceptedDepths(bool depth32, bool depth16, bool depth8);

// The Flash control. The Xtra's platform layer makes its windows on the desktop; each window and
// control call it makes is recorded in order, so tests can check the sequence.
struct FlashState {
  bool available = true;  // whether the control exists at all
  int majorVersion = 10;
  bool playing = false;   // set by loading a movie, cleared by FlashEnded
};
FlashState& Flash();
void FlashEnded();
// Whether the blocker window class is registered (the Xtra registers it with the procedure it
// gives). As on the real system the class outlives the module that registered it unless that
// module unregisters it.
bool BlockerClassRegistered();
// A left click on the blocker window: runs the procedure of the blocker window class.
void ClickBlocker();
// Windows made over the stage and not destroyed yet.
int LiveWindows();
// "CreateWindow TovellaBlockerWindowClass", "Invoke FlashVersion", and so on.
std::vector<std::string>& FlashCalls();

}  // namespace twsim
