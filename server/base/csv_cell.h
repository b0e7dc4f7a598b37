// One CSV cell (RFC 4180) that a spreadsheet opens as text, never as a formula: a cell that
// starts with "=", "+", "-" or "@" (unless it is a number), a tab or a carriage return gets a
// leading apostrophe, as OWASP advises against CSV injection; a cell holding a comma, a quote
// or a line end is quoted, its quotes doubled. Used by both exports, the service's and twscore's.
#pragma once

#include <string>

namespace hiscore {

std::string CsvCell(const std::string& text);

}  // namespace hiscore
