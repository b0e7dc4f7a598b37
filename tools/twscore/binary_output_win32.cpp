// Windows' C runtime turns "\n" into "\r\n" on text streams; the tool writes its own line ends.
#include "binary_output.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace twscore {

void UseBinaryStandardOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace twscore
