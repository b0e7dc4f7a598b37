// The web leaderboard's HTML: a game's board (each category's table, best first) and the index
// of games. Plain HTML with a little inline style: readable on a phone, no script. Every text a
// player or a maker chose is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

namespace hiscore {

struct BoardTable {
  const char* id;    // the category's identifier, also the table's anchor
  const char* name;  // its display name
  std::vector<StoredScore> scores;  // best first
  int64_t offset = 0;       // the place of the first row, less one
  bool more = false;        // whether rows follow the last shown
  int64_t nextOffset = -1;  // where the next page starts; -1: no link to it (too deep)
};

struct Board {
  std::string game;
  std::string mode;                // the mode shown
  std::vector<std::string> modes;  // every mode of the game, for links between them; none: no scores yet
  std::string category;            // the one category shown, paged; "": every category, from the top
  std::string around;              // the account the rows are centred on ("find me"), or ""
  int pageRows = 100;              // rows to a page, for the previous and next links
  std::vector<BoardTable> tables;
};

std::string BoardPage(const Board& board);
std::string IndexPage(const std::vector<std::string>& games);
std::string NotFoundPage(const std::string& what);

// Text made safe for HTML content and quoted attribute values; the game's bytes are read as
// ISO-8859-1 and written as UTF-8, control characters other than white space as "?".
std::string HtmlText(const std::string& bytes);
// Every byte other than letters, digits and "-._~" as %XX, for a path segment or a query value.
std::string UrlPart(const std::string& bytes);
// 2026-12-13T16:00:00Z, or with `dateOnly` 2026-12-13.
std::string UtcTime(int64_t seconds, bool dateOnly = false);
// 2147483647 as 2,147,483,647.
std::string GroupedDigits(int64_t n);

}  // namespace hiscore
