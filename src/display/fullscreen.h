// Fullscreen switching: the wish recorded by twSetFullscreen, and the step each tick takes toward
// it (window first, then display mode; back in the opposite order).
#pragma once

#include <cstdint>

namespace tw {

struct XtraInstance;

// twSetFullscreen: 0 leaves fullscreen, 2 asks for 640 by 480, anything else for 800 by 600.
void SetFullscreen(XtraInstance* instance, int32_t mode);

// Makes at most one change toward what is wanted; run at the end of every tick.
void RunFullscreenStep(XtraInstance* instance);

}  // namespace tw
