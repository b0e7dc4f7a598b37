// Every test program of the Linux build shows the Xtra the simulated desktop, as twhost does:
// installed in the platform layer before any test runs (the Xtra a test loads sees it too).
#include "platform/posix/desktop.h"
#include "twsim.h"

namespace {

const bool gInstalled = [] {
  platform::InstallDesktop(twsim::SimulatedDesktop());
  return true;
}();

}  // namespace
