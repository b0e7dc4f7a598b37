// Standard output byte for byte: transcripts and CSV compare the same on Windows and Linux.
#pragma once

namespace twscore {

void UseBinaryStandardOutput();

}  // namespace twscore
