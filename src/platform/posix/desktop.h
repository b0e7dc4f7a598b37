// The desktop of the Linux build: what the Windows build asks of user32, DirectDraw and the Flash
// control, the Linux platform layer asks of a Desktop. Linux gives no one desktop the Xtra could
// ask, so the program that hosts the Xtra installs one: twhost and the tests install the simulated
// desktop (tools/twsim). With none installed the platform layer sees an empty desktop: no window
// in front, no button down, no display to change, no Flash control.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

class Desktop {
 public:
  // ---- Windows and input ----
  // The window in front; null when there is none.
  virtual WindowHandle ForegroundWindow() = 0;
  // The module a window belongs to; null for a null or unknown window. For another process's
  // window it is an address in that process.
  virtual ModuleHandle WindowModule(WindowHandle window) = 0;
  // Whether the window belongs to this process; false for a null window.
  virtual bool WindowOfThisProcess(WindowHandle window) = 0;
  // Whether the button is down. Asking may change what the next query reports, as on Windows.
  virtual bool MouseButtonDown(MouseButton button) = 0;

  // ---- The display ----
  // The current setting's bits per pixel; false when the settings cannot be read.
  virtual bool CurrentBitsPerPixel(int* bitsPerPixel) = 0;
  // The cooperative level: fullscreen and exclusive, or normal.
  virtual void SetExclusive(bool exclusive) = 0;
  // False when the display refuses that mode; the mode is then unchanged.
  virtual bool SetDisplayMode(int width, int height, int bitsPerPixel) = 0;
  // Back to the display's own mode.
  virtual void RestoreDisplayMode() = 0;

  // ---- Windows over the stage ----
  // The blocker window class, whose window procedure runs `clicked` on a left click. As on
  // Windows the class outlives the module that registered it unless that module unregisters it.
  virtual void RegisterBlockerClass(void (*clicked)()) = 0;
  virtual void UnregisterBlockerClass() = 0;
  virtual bool BlockerClassRegistered() = 0;
  // A new window of that class over the stage; never null.
  virtual WindowHandle CreateWindowOfClass(const char* className, const char* title) = 0;
  virtual bool WindowExists(WindowHandle window) = 0;
  // Nothing for a window that does not exist (any more).
  virtual void DestroyWindow(WindowHandle window) = 0;

  // ---- The Flash control, held by its host window ----
  // Takes the control from its host window; false when the system has no Flash control.
  virtual bool GetFlashControl(WindowHandle host) = 0;
  virtual void ReleaseFlashControl() = 0;
  // The control's FlashVersion: the major version in bits 16 to 23.
  virtual int32_t FlashVersion() = 0;
  // Loads the movie at `fullPath`, which starts it playing.
  virtual void PutFlashMovie(const char* fullPath) = 0;
  virtual void PutFlashLoop(bool loop) = 0;
  virtual bool FlashPlaying() = 0;

 protected:
  ~Desktop() = default;  // not destroyed through this interface
};

// Makes `desktop` the one the platform layer shows, in the whole process: a module the program
// loads (the Xtra) carries a copy of the platform layer of its own, and sees the program's desktop
// too, as programs linking the platform layer publish where it is kept (src/CMakeLists.txt). Null
// uninstalls. REQUIRES: `desktop` stays alive while installed; the caller keeps ownership.
void InstallDesktop(Desktop* desktop);

// The desktop installed in the process, or null.
Desktop* InstalledDesktop();

}  // namespace platform
