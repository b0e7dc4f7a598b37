// The game's texts (names, modes, data) are the bytes of the player's Windows code page, which
// for the games we serve is windows-1252: ISO-8859-1 but for 0x80-0x9F, where it has the euro
// sign, curly quotes, dashes, Œ, Š, Ž and Ÿ. The bytes are stored and sent back as they came;
// these are for showing them (board, API, exports, admin output) and for finding a name a
// person typed.
#pragma once

#include <string>

namespace hiscore {

// Each byte as the UTF-8 form of the windows-1252 character it is; the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as U+FFFD.
std::string Windows1252ToUtf8(const std::string& bytes);

// UTF-8 text as windows-1252 bytes. False when the text is not UTF-8 or holds a character the
// code page lacks (such a text cannot be a name the game sent).
bool Utf8ToWindows1252(const std::string& text, std::string* bytes);

// The bytes with every capital letter of windows-1252 as its small letter (A-Z, À-Þ but ×, Š,
// Œ, Ž, Ÿ), for comparing names without regard to case.
std::string FoldWindows1252Case(const std::string& bytes);

}  // namespace hiscore
