// The records of the high-score data: scores, tables of scores, remembered accounts, categories.
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"

namespace tw {

struct ScoreRow {
  int32_t rank = 0;       // place shown to the player, from 1
  int32_t score = 0;
  Str name;               // the player's name, or the name the server reports
  Str gameData;           // free text the game logged with the score
  Str version;            // game version when it was logged
  bool anonymous = true;  // true for every local row
  bool submitted = false; // local rows: the server accepted this player's score for this table
  Str guid;               // 32 hexadecimal digits, made when the score was logged
};

struct ScoreTable {
  Str name;                   // the game mode of a local table
  uint64_t serial = 0;        // tells tables apart, also one made after another of the same name
  std::vector<ScoreRow> rows;  // best score first
  int32_t count() const { return static_cast<int32_t>(rows.size()); }
};

struct RememberedUser {
  Str player;  // the player name it belongs to
  Str name;    // account name
  Str pass;    // password
};

struct ScoreCategory {
  Str table;  // identifier, sent back with score-list requests
  Str name;   // display name
};

// Orders Str keys byte by byte as unsigned values, a prefix first.
struct StrLess {
  bool operator()(const Str& a, const Str& b) const { return a < b; }
};

}  // namespace tw
