// FlashPlayer: one Flash movie file played once over the stage, in a control-host window with a
// click-catching blocker window over it.
#pragma once

#include <string>

#include "core/str.h"
#include "platform/platform.h"

namespace tw {

class DisplayHost;

class FlashPlayer {
 public:
  explicit FlashPlayer(const Str& path) : mPath(path.CStr()) {}
  // Releases the control and destroys both windows.
  ~FlashPlayer();
  FlashPlayer(const FlashPlayer&) = delete;
  FlashPlayer& operator=(const FlashPlayer&) = delete;

  // Makes the windows and the control and loads the movie. False when any step fails.
  bool Start(void* applicationInstance, void* stageWindow, bool loop);
  // Not playing once the blocker was clicked, the host window is gone, or the control says so.
  bool IsPlaying();

 private:
  bool LoadMovie(bool loop);

  Str mPath;  // as the movie gave it, relative to the program's folder
  platform::FlashWindows mWindows;
  bool mHoldsClass = false;  // counted among the players that need the blocker window class
};

// The full path of a movie: the folder of `program` (the process's program file) followed by
// `movie`. False, with *full unchanged, when the program's folder is not known (its path could
// not be read whole) or the path would not fit in 260 bytes with its terminating zero.
bool MovieFullPath(const std::string& program, const char* movie, std::string* full);

// twPlaySwf: "" polls, any other text starts that movie. The result is the Flash status.
int32_t PlaySwf(DisplayHost* host, const Str& path);

// Stops and destroys the instance's player, if any.
void DestroyFlashPlayer(DisplayHost* host);

}  // namespace tw
