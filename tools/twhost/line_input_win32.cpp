// The prompt on Windows: the console's own line editing and history (arrow keys, F7) apply to
// what is typed; twhost reads whole lines.
#include "line_input.h"

#include <iostream>

namespace twhost {

LineInput::LineInput(bool interactive) : mInteractive(interactive) {}

LineInput::~LineInput() = default;

bool LineInput::Read(std::string* line) {
  if (mInteractive) std::cout << "> " << std::flush;
  if (!std::getline(std::cin, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace twhost
