// What twscore prints of a score file: the tables and accounts for a person, and CSV.
#pragma once

#include <ostream>

#include "hiscore/score_file_reader.h"

namespace twscore {

// Every table (mode, then its rows: rank, score, name, submitted, GUID, version, game data) and
// the remembered accounts by player and account name. Passwords are never printed.
void PrintContents(const tw::ScoreFileContents& contents, std::ostream* out);

// One CSV record per row, after the header both exports share (hiscore::kScoreCsvHeader), texts
// as UTF-8; fields quoted as RFC 4180 asks, lines ended with CR LF.
void PrintCsv(const tw::ScoreFileContents& contents, std::ostream* out);

// One line of totals: "2 tables, 3 scores, 1 remembered account".
std::string Totals(const tw::ScoreFileContents& contents);

// A text from the file as one printable line of UTF-8: control bytes and the quote become
// escapes, so that what a player's file holds cannot move the terminal's cursor or break a line.
std::string Printable(const std::string& text);

}  // namespace twscore
