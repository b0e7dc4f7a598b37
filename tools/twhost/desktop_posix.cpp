// The desktop on Linux: the twsim simulation, installed in the platform layer for the Xtra to see.
#include "desktop.h"

#include <unistd.h>

#include "platform/posix/desktop.h"
#include "twsim.h"

namespace twhost {

// Linux streams do no line-feed translation, so there is nothing to change.
void UseBinaryStandardStreams() {}
// Descriptor 0 is standard input.
bool StandardInputIsTerminal() { return ::isatty(0) != 0; }

void OpenStage(void** applicationInstance, void** stageWindow) {
  // The simulation is installed in the platform layer before the handles are taken from it, so an
  // Xtra loaded afterwards sees the same desktop the directives change.
  platform::InstallDesktop(twsim::SimulatedDesktop());
  twsim::Reset();
  *applicationInstance = twsim::ApplicationInstance();
  *stageWindow = twsim::StageWindow();
}

bool SetForeground(const std::string& which, std::string* why) {
  // Each accepted word selects one simulated foreground; any other word leaves the simulation
  // unchanged and fails.
  if (which == "game") twsim::SetForeground(twsim::Front::Game);
  else if (which == "other") twsim::SetForeground(twsim::Front::Other);
  else if (which == "impostor") twsim::SetForeground(twsim::Front::Impostor);
  else if (which == "none") twsim::SetForeground(twsim::Front::None);
  else {
    *why = "foreground takes game, other, impostor or none";
    return false;
  }
  return true;
}

bool SetMouse(const std::string& which, std::string* why) {
  // The two flags are the left and right buttons, in that order.
  if (which == "left") twsim::SetButtons(true, false);
  else if (which == "right") twsim::SetButtons(false, true);
  else if (which == "both") twsim::SetButtons(true, true);
  else if (which == "none") twsim::SetButtons(false, false);
  else {
    *why = "mouse takes left, right, both or none";
    return false;
  }
  return true;
}

bool DescribeDisplay(std::string* line, std::string*) {
  // The simulation always has a mode, so why is never set. For example, 800 by 600 at 16 bits held
  // exclusively reads "display 800x600x16 fullscreen".
  twsim::Display d = twsim::CurrentDisplay();
  *line = "display " + std::to_string(d.width) + "x" + std::to_string(d.height) + "x" + std::to_string(d.bitsPerPixel);
  if (d.exclusive) *line += " fullscreen";
  return true;
}

bool FlashDirective(const std::string& what, int number, std::string* why) {
  // Only "version" uses number; the other words ignore it.
  if (what == "ended") twsim::FlashEnded();
  else if (what == "click") twsim::ClickBlocker();
  else if (what == "version") twsim::Flash().majorVersion = number;
  else if (what == "missing") twsim::Flash().available = false;
  else {
    *why = "flash takes ended, click, version N or missing";
    return false;
  }
  return true;
}

}  // namespace twhost
