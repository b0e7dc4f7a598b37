// The prompt on Linux: libedit's readline interface gives editing keys and a history of the
// lines typed in this session.
#include "line_input.h"

#include <editline/readline.h>

#include <cstdlib>
#include <iostream>

namespace twhost {

LineInput::LineInput(bool interactive) : mInteractive(interactive) {
  // No completion of file names: a statement is never a file name.
  if (mInteractive) rl_bind_key('\t', rl_insert);
}

LineInput::~LineInput() {
  if (mInteractive) clear_history();
}

bool LineInput::Read(std::string* line) {
  if (!mInteractive) return static_cast<bool>(std::getline(std::cin, *line));
  std::cout.flush();
  char* text = readline("> ");
  if (text == nullptr) return false;
  *line = text;
  std::free(text);
  if (!line->empty()) add_history(line->c_str());
  return true;
}

}  // namespace twhost
