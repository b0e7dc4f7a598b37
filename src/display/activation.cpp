// Activation: whether the game is in front, counted in ticks.
#include "display/activation.h"

#include <cstdint>

#include "display/display_host.h"
#include "display/fullscreen.h"
#include "platform/platform.h"

namespace tw {

void RunTick(DisplayHost* host) {
  // With no foreground window at all the game is not in front, whatever the stage's module; nor
  // with another process's window in front, whose module handle is an address in that process
  // (and every program built without relocation loads at the same one as an old projector).
  platform::WindowHandle window = platform::ForegroundWindow();
  int32_t& activeTicks = host->ActiveTicks();
  if (window != nullptr && platform::WindowOfThisProcess(window) &&
      platform::WindowModule(window) == host->StageModule()) {
    if (activeTicks < INT32_MAX) ++activeTicks;
    if (activeTicks == 3) host->EvaluateLingo("_movie.twActivate()");
  } else {
    if (activeTicks != 0) host->EvaluateLingo("_movie.twDeactivate()");
    activeTicks = 0;
  }
  RunFullscreenStep(host);
}

}  // namespace tw
