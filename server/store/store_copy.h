// The move of a service's SQLite database to PostgreSQL: every row of every game, as the
// PostgreSQL store would hold it had it been given the same submissions and moderation, written
// in one transaction (a copy cut short leaves nothing), counted on both sides before it is
// committed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hiscore {

// One line of the comparison: the rows of a table of one game (and, for scores, of one mode) in
// the source and in the target.
struct CopyCount {
  std::string table;  // "scores", "accounts", "bans", "removals", "moderation"
  std::string game;
  std::string mode;   // the mode of "scores"; empty for the other tables
  bool scores = false;
  int64_t source = 0;
  int64_t target = 0;
};

struct CopyOutcome {
  enum Kind {
    kCopied,     // written and committed; `counts` compares the two sides, all equal
    kDifferent,  // written, but `counts` differ: rolled back, nothing was written
    kRefused,    // the target holds rows of games the source has (`taken`): nothing was written
    kFailed,     // `why`: nothing was written
  } kind = kFailed;
  std::string why;  // never with a password in it
  std::vector<std::string> taken;
  std::vector<CopyCount> counts;
  bool committed = false;
};

// Copies the SQLite database at `sqlitePath` (read in one snapshot) into the PostgreSQL database
// `postgres` names, whose tables are made as the service makes them. Scores, accounts with their
// password hashes and the names renames keep, bans, removals with the scores they took off (so
// that they can be restored there), and the moderation record; the lists' versions of the games
// copied are moved on, and the target's ids go on after the copied rows. `progress` gets a line
// for each table begun and done.
CopyOutcome CopySqliteToPostgres(const std::string& sqlitePath, const std::string& postgres,
                                 const std::function<void(const std::string&)>& progress);

}  // namespace hiscore
