// Fullscreen switching through Lingo window settings and the DirectDraw display mode.
#include "display/fullscreen.h"

#include <cstdio>

#include "platform/platform.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

// The mode size, shared by every instance of the module.
int gModeWidth = 800;
int gModeHeight = 600;

void MarkDisplayTouched(XtraInstance* self) {
  if (self->mSwfStatus == -2) self->mSwfStatus = -1;
}

bool CanRunWindowSettings(const XtraInstance* self) {
  return self->mDirectDraw != nullptr && self->mValues != nullptr && self->mPlayer != nullptr &&
         self->mUtilities != nullptr;
}

void ApplyWindowSettings(XtraInstance* self) {
  if (!CanRunWindowSettings(self)) return;
  self->EvaluateLingo("if _global.twSaveRect = nil then _global.twSaveRect = _player.activeWindow.rect");
  self->EvaluateLingo("if _global.twSaveResizable = nil then _global.twSaveResizable = _player.activeWindow.resizable");
  self->EvaluateLingo("_player.activeWindow.titlebarOptions.visible = false");
  self->EvaluateLingo("_player.activeWindow.resizable = false");
  char line[1024];
  std::snprintf(line, sizeof line, "_player.activeWindow.rect = rect(0,0,%d,%d)", gModeWidth, gModeHeight);
  self->EvaluateLingo(line);
}

void RestoreWindowSettings(XtraInstance* self) {
  if (!CanRunWindowSettings(self)) return;
  self->EvaluateLingo("_player.activeWindow.titlebarOptions.visible = true");
  self->EvaluateLingo("_player.activeWindow.resizable = _global.twSaveResizable");
  self->EvaluateLingo("_player.activeWindow.rect = _global.twSaveRect");
}

void SetDisplayMode(XtraInstance* self) {
  if (self->mDirectDraw == nullptr) return;
  self->mDirectDraw->SetExclusive(platform::ForegroundWindow());
  int bitsPerPixel = 0;
  bool done = platform::CurrentBitsPerPixel(&bitsPerPixel) &&
              self->mDirectDraw->SetMode(gModeWidth, gModeHeight, bitsPerPixel);
  if (!done) {
    for (int depth : {32, 16, 8}) {
      if (self->mDirectDraw->SetMode(gModeWidth, gModeHeight, depth)) break;
    }
  }
  MarkDisplayTouched(self);
}

void RestoreDisplayMode(XtraInstance* self) {
  if (self->mDirectDraw == nullptr) return;
  self->mDirectDraw->SetNormal();
  self->mDirectDraw->RestoreMode();
}

}  // namespace

void SetFullscreen(XtraInstance* self, int32_t mode) {
  self->mFullscreenWanted = mode != 0;
  gModeWidth = mode == 2 ? 640 : 800;
  gModeHeight = mode == 2 ? 480 : 600;
  if (mode == 0) MarkDisplayTouched(self);
}

void RunFullscreenStep(XtraInstance* self) {
  if (self->mActiveTicks > 0) {
    // Both buttons are asked every time, never just the first: a query is not free of effects
    // (the system's "pressed since the last query" bit), so skipping one would change what the
    // next query of that button, ours or the host's, reports.
    bool left = platform::MouseButtonDown(platform::MouseButton::Left);
    bool right = platform::MouseButtonDown(platform::MouseButton::Right);
    if (left || right) return;
  }
  if (self->mActiveTicks >= 3 && self->mFullscreenWanted) {
    if (!self->mWindowApplied) {
      ApplyWindowSettings(self);
      self->mWindowApplied = true;
    } else if (!self->mDisplayModeApplied) {
      SetDisplayMode(self);
      self->mDisplayModeApplied = true;
    }
    return;
  }
  if (self->mDisplayModeApplied) {
    RestoreDisplayMode(self);
    MarkDisplayTouched(self);
    self->mDisplayModeApplied = false;
  } else if (self->mWindowApplied) {
    RestoreWindowSettings(self);
    self->mWindowApplied = false;
  }
}

}  // namespace tw
