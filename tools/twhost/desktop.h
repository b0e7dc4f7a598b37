// The desktop the host stand-in shows the Xtra: the stage window and, on Linux, the simulated
// foreground window, mouse buttons and display mode that script directives change.
#pragma once

#include <string>

namespace twhost {

// Standard output and error carry bytes as they are (no line-feed translation), so that one
// transcript fits both builds.
void UseBinaryStandardStreams();
bool StandardInputIsTerminal();

// Makes the stage window (or its simulation) and fills the two handles the host reports. On
// Linux it first installs the simulated desktop, which the Xtra's platform layer then shows: call
// it before the Xtra is loaded.
void OpenStage(void** applicationInstance, void** stageWindow);

// The Linux-only directives. Each returns false with *why set where the platform has none.
bool SetForeground(const std::string& which, std::string* why);
bool SetMouse(const std::string& which, std::string* why);
bool DescribeDisplay(std::string* line, std::string* why);
// flash ended | flash click | flash version N | flash missing
bool FlashDirective(const std::string& what, int number, std::string* why);

}  // namespace twhost
