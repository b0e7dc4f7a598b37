// The web leaderboard's HTML: a game's board (one category's table, a page of it, best first,
// under tabs for the categories) and the index of games. Plain HTML with its style inline; the
// one script, served as a file of its own (board_script.h), only shows times in the reader's
// zone, and the page reads the same without it. Every text a player or a maker chose is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

namespace hiscore {

struct BoardTable {
  const char* id;    // the category's identifier
  const char* name;  // its display name
  std::vector<StoredScore> scores;  // best first
  std::vector<int64_t> ranks;       // each row's rank: equal scores share one (1, 2, 2, 4)
  int64_t offset = 0;       // the place of the first row, less one
  int64_t rows = 0;         // rows in the view, counted up to the deepest page
  bool more = false;        // whether rows follow the last shown
  int64_t nextOffset = -1;  // where the next page starts; -1: no link to it (too deep)
};

struct Board {
  std::string game;
  std::string mode;                // the mode shown
  std::vector<std::string> modes;  // every mode of the game, for links between them; none: no scores yet
  std::string category = "alltime";  // the category shown
  bool everyScore = false;         // the full list; else each player's best
  std::string around;              // the account the rows are centred on ("find me"), its stored bytes, or ""
  std::string aroundAsked;         // what "find me" was given (UTF-8), or ""
  bool aroundFound = true;         // whether it names an account with a score in the view
  int pageRows = 100;              // rows to a page, for the page links
  int64_t deepest = 10000;         // the deepest offset a page link may take
  BoardTable table;
};

std::string BoardPage(const Board& board);
std::string IndexPage(const std::vector<std::string>& games);
std::string NotFoundPage(const std::string& what);

// UTF-8 text made safe for HTML content and quoted attribute values: control characters other
// than white space as "?".
std::string HtmlEscape(const std::string& utf8);
// The game's bytes (windows-1252) as escaped UTF-8 text.
std::string HtmlText(const std::string& bytes);
// Every byte other than letters, digits and "-._~" as %XX, for a path segment or a query value.
std::string UrlPart(const std::string& bytes);
// 2026-12-13T16:00:00Z, or with `dateOnly` 2026-12-13.
std::string UtcTime(int64_t seconds, bool dateOnly = false);
// 2147483647 as 2,147,483,647.
std::string GroupedDigits(int64_t n);

}  // namespace hiscore
