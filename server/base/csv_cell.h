// One CSV cell (RFC 4180) that a spreadsheet opens as text, never as a formula: a cell that
// starts with "=", "+", "-" or "@" (unless it is a number), a tab or a carriage return gets a
// leading apostrophe, as OWASP advises against CSV injection; a cell holding a comma, a quote
// or a line end is quoted, its quotes doubled. Used by both exports, the service's and twscore's.
#pragma once

#include <string>

namespace hiscore {

std::string CsvCell(const std::string& text);

// The header of both exports of scores, the service's (admin export) and a player's score
// file's (twscore export): the same columns in the same order, so one sheet takes both. A field
// one side does not hold is left empty: the service has no rank or submitted mark, a score
// file no account or time. Texts are UTF-8, read from the game's windows-1252.
inline constexpr char kScoreCsvHeader[] = "mode,rank,name,account,score,data,version,submitted,created,guid\r\n";

}  // namespace hiscore
