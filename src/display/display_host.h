// DisplayHost: what the display code needs of the Xtra instance it works for. The display state
// stays in the instance's own fields, which the display code reads and changes in place through
// this interface; the host (its Lingo, its stage) it reaches only through it as well. The Xtra's
// instance gives it through an adapter (xtra/instance_display_host.h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tw {

class FlashPlayer;

class DisplayHost {
 public:
  // The instance's display state, read and changed in place.
  virtual int32_t& ActiveTicks() = 0;       // ticks in a row with the game in front
  virtual bool& FullscreenWanted() = 0;     // as twSetFullscreen last asked
  virtual bool& WindowApplied() = 0;        // the stage window's fullscreen settings are in force
  virtual bool& DisplayModeApplied() = 0;   // the game's display mode is in force
  virtual int32_t& SwfStatus() = 0;         // twPlaySwf's status (flash_player.h)
  // The instance's player, null when none. The display code makes and destroys it; the instance
  // has it destroyed (DestroyFlashPlayer) when it ends.
  virtual FlashPlayer*& Player() = 0;

  // The DirectDraw object the instance made; null when the system gave none.
  virtual platform::DirectDisplay* DirectDisplay() = 0;
  // The module of the stage window, as the instance found it when made; null when unknown.
  virtual platform::ModuleHandle StageModule() = 0;
  // Whether the Lingo window settings can run: the instance has the DirectDraw object and the
  // host's value, player and utilities services.
  virtual bool CanRunWindowSettings() = 0;
  // Runs Lingo text in the movie; its outcome is not read. Nothing without the host's services.
  virtual void EvaluateLingo(const char* text) = 0;
  // The application instance and stage window handles the host reports; both left null when the
  // instance has not got the host's utilities.
  virtual void GetAppAndStage(void** applicationInstance, void** stageWindow) = 0;

 protected:
  ~DisplayHost() = default;  // not destroyed through this interface
};

}  // namespace tw
