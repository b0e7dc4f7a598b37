// Standard output on Linux is already byte for byte.
#include "binary_output.h"

namespace twscore {

void UseBinaryStandardOutput() {}

}  // namespace twscore
