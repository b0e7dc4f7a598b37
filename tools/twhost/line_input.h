// Reading statements typed at twhost's prompt: with line editing and history where the platform
// has a line editor and standard input is a terminal, plain lines otherwise.
#pragma once

#include <string>

namespace twhost {

class LineInput {
 public:
  // `interactive`: standard input is a terminal, so a prompt is shown (and lines are edited).
  explicit LineInput(bool interactive);
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // The next line without its line end; false at the end of input.
  bool Read(std::string* line);

 private:
  bool mInteractive;
};

}  // namespace twhost
