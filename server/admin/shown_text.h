// A player's text (the game's windows-1252 bytes) as the admin commands print it: human text
// in UTF-8, with only what could move a column or drive a terminal escaped.
#pragma once

#include <cstddef>
#include <string>

namespace hiscore {

// The bytes as UTF-8, every control character (C0, DEL, and C1 should any survive the
// conversion) as \xNN; spaces, accented letters and punctuation as they are. Cut to `limit`
// bytes of the original, with "..." after.
std::string ShownText(const std::string& bytes, size_t limit = 64);

}  // namespace hiscore
