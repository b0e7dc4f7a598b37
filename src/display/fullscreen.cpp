// Fullscreen switching through Lingo window settings and the DirectDraw display mode.
#include "display/fullscreen.h"

#include <cstdio>

#include "display/display_host.h"
#include "platform/platform.h"

namespace tw {
namespace {

// The mode size, shared by every instance of the module.
int gModeWidth = 800;
int gModeHeight = 600;

void MarkDisplayTouched(DisplayHost* host) {
  if (host->SwfStatus() == -2) host->SwfStatus() = -1;
}

void ApplyWindowSettings(DisplayHost* host) {
  if (!host->CanRunWindowSettings()) return;
  host->EvaluateLingo("if _global.twSaveRect = nil then _global.twSaveRect = _player.activeWindow.rect");
  host->EvaluateLingo("if _global.twSaveResizable = nil then _global.twSaveResizable = _player.activeWindow.resizable");
  host->EvaluateLingo("_player.activeWindow.titlebarOptions.visible = false");
  host->EvaluateLingo("_player.activeWindow.resizable = false");
  char line[1024];
  std::snprintf(line, sizeof line, "_player.activeWindow.rect = rect(0,0,%d,%d)", gModeWidth, gModeHeight);
  host->EvaluateLingo(line);
}

void RestoreWindowSettings(DisplayHost* host) {
  if (!host->CanRunWindowSettings()) return;
  host->EvaluateLingo("_player.activeWindow.titlebarOptions.visible = true");
  host->EvaluateLingo("_player.activeWindow.resizable = _global.twSaveResizable");
  host->EvaluateLingo("_player.activeWindow.rect = _global.twSaveRect");
}

void SetDisplayMode(DisplayHost* host) {
  platform::DirectDisplay* display = host->DirectDisplay();
  if (display == nullptr) return;
  display->SetExclusive(platform::ForegroundWindow());
  int bitsPerPixel = 0;
  bool done = platform::CurrentBitsPerPixel(&bitsPerPixel) && display->SetMode(gModeWidth, gModeHeight, bitsPerPixel);
  if (!done) {
    for (int depth : {32, 16, 8}) {
      if (display->SetMode(gModeWidth, gModeHeight, depth)) break;
    }
  }
  MarkDisplayTouched(host);
}

void RestoreDisplayMode(DisplayHost* host) {
  platform::DirectDisplay* display = host->DirectDisplay();
  if (display == nullptr) return;
  display->SetNormal();
  display->RestoreMode();
}

}  // namespace

void SetFullscreen(DisplayHost* host, int32_t mode) {
  host->FullscreenWanted() = mode != 0;
  gModeWidth = mode == 2 ? 640 : 800;
  gModeHeight = mode == 2 ? 480 : 600;
  if (mode == 0) MarkDisplayTouched(host);
}

void RunFullscreenStep(DisplayHost* host) {
  if (host->ActiveTicks() > 0) {
    // Both buttons are asked every time, never just the first: a query is not free of effects
    // (the system's "pressed since the last query" bit), so skipping one would change what the
    // next query of that button, ours or the host's, reports.
    bool left = platform::MouseButtonDown(platform::MouseButton::Left);
    bool right = platform::MouseButtonDown(platform::MouseButton::Right);
    if (left || right) return;
  }
  if (host->ActiveTicks() >= 3 && host->FullscreenWanted()) {
    if (!host->WindowApplied()) {
      ApplyWindowSettings(host);
      host->WindowApplied() = true;
    } else if (!host->DisplayModeApplied()) {
      SetDisplayMode(host);
      host->DisplayModeApplied() = true;
    }
    return;
  }
  if (host->DisplayModeApplied()) {
    RestoreDisplayMode(host);
    MarkDisplayTouched(host);
    host->DisplayModeApplied() = false;
  } else if (host->WindowApplied()) {
    RestoreWindowSettings(host);
    host->WindowApplied() = false;
  }
}

}  // namespace tw
