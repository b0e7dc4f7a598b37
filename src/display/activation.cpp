// Activation: the movie hears "_movie.twActivate()" on the third tick in a row with the game in
// front, and "_movie.twDeactivate()" on the first tick after it left.
#include <cstdint>

#include "display/fullscreen.h"
#include "platform/platform.h"
#include "xtra/xtra_instance.h"

namespace tw {

void RunTick(XtraInstance* self) {
  // With no foreground window at all the game is not in front, whatever the stage's module; nor
  // with another process's window in front, whose module handle is an address in that process
  // (and every program built without relocation loads at the same one as an old projector).
  platform::WindowHandle window = platform::ForegroundWindow();
  if (window != nullptr && platform::WindowOfThisProcess(window) &&
      platform::WindowModule(window) == self->mStageModule) {
    if (self->mActiveTicks < INT32_MAX) ++self->mActiveTicks;
    if (self->mActiveTicks == 3) self->EvaluateLingo("_movie.twActivate()");
  } else {
    if (self->mActiveTicks != 0) self->EvaluateLingo("_movie.twDeactivate()");
    self->mActiveTicks = 0;
  }
  RunFullscreenStep(self);
}

}  // namespace tw
