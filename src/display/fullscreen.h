// Fullscreen switching: the wish recorded by twSetFullscreen, and the step each tick takes toward
// it (window first, then display mode; back in the opposite order).
#pragma once

#include <cstdint>

namespace tw {

class DisplayHost;

// twSetFullscreen: 0 leaves fullscreen, 2 asks for 640 by 480, anything else for 800 by 600.
void SetFullscreen(DisplayHost* host, int32_t mode);

// Makes at most one change toward what is wanted; run at the end of every tick.
void RunFullscreenStep(DisplayHost* host);

}  // namespace tw
