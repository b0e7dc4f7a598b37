// The SQLite store's schema, step by step, and the migration that applies the steps a database
// lacks.
#include "sqlite_schema.h"

#include <cstdlib>
#include <ctime>

#include "sqlite_connection.h"
#include "sqlite_statements.h"
#include "store.h"

namespace hiscore {
namespace {

// The tables of each schema version, made in order from the database's version to this build's.
// Version 1 is what the first service made (its databases hold no version record).
const char* const kSchemaSteps[] = {
    // 1
    "CREATE TABLE IF NOT EXISTS scores ("
    "  id INTEGER PRIMARY KEY, game TEXT NOT NULL, type TEXT NOT NULL, guid TEXT NOT NULL,"
    "  name TEXT NOT NULL, account TEXT NOT NULL, score INTEGER NOT NULL, data TEXT NOT NULL,"
    "  version TEXT NOT NULL, created INTEGER NOT NULL, UNIQUE (game, guid));"
    // Both indexes cover what a list or a rank looks at, so a walk over them never reads a row;
    // the rows themselves are read only for the scores shown.
    "DROP INDEX IF EXISTS scores_by_mode;"
    "CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (game, type, score DESC, id, created);"
    "CREATE INDEX IF NOT EXISTS scores_by_day ON scores (game, type, created, score);"
    "CREATE TABLE IF NOT EXISTS accounts ("
    "  game TEXT NOT NULL, name TEXT NOT NULL, salt BLOB NOT NULL, hash BLOB NOT NULL,"
    "  iterations INTEGER NOT NULL, PRIMARY KEY (game, name));",
    // 2: what moderation took off the lists, kept for the record.
    "CREATE TABLE IF NOT EXISTS removals ("
    "  id INTEGER PRIMARY KEY, removed INTEGER NOT NULL, reason TEXT NOT NULL, game TEXT NOT NULL,"
    "  type TEXT NOT NULL, guid TEXT NOT NULL, name TEXT NOT NULL, account TEXT NOT NULL,"
    "  score INTEGER NOT NULL, created INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS removals_by_guid ON removals (game, guid);",
    // 3: nothing here. (The PostgreSQL store counts the limits in a table at this version; one
    // process on one file counts them in its memory.)
    "SELECT 1;",
    // 4: moderation. The account index finds an account's scores (to remove them, to size the
    // modes); the export index walks a mode in the export's order; a removal keeps all it needs
    // to be restored, and the moderation action it was part of; bans refuse an account's scores.
    "CREATE INDEX IF NOT EXISTS scores_by_account ON scores (game, account, type);"
    "CREATE INDEX IF NOT EXISTS scores_by_export ON scores (game, type, score DESC, created, id);"
    "ALTER TABLE removals ADD COLUMN data TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE removals ADD COLUMN version TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE removals ADD COLUMN action INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS removals_by_action ON removals (action);"
    "CREATE TABLE IF NOT EXISTS moderation ("
    "  id INTEGER PRIMARY KEY, at INTEGER NOT NULL, game TEXT NOT NULL, action TEXT NOT NULL,"
    "  subject TEXT NOT NULL, reason TEXT NOT NULL, scores INTEGER NOT NULL DEFAULT 0,"
    "  undone INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS moderation_by_game ON moderation (game, id);"
    "CREATE TABLE IF NOT EXISTS bans ("
    "  game TEXT NOT NULL, account TEXT NOT NULL, since INTEGER NOT NULL, reason TEXT NOT NULL,"
    "  PRIMARY KEY (game, account));",
    // 5: nothing here. (The PostgreSQL store keeps its lists' versions at this version; one
    // process on one file drops the lists it keeps when it writes.)
    "SELECT 1;",
    // 6: nothing here. (The PostgreSQL store makes its limits' table again at this version.)
    "SELECT 1;",
    // 7: names a rename keeps for the account it was: rows of their own in accounts, which
    // `held_for` names the account of ('' for an account itself, with its password). Sharing the
    // accounts' key, a held name can no more be claimed than an account's.
    "ALTER TABLE accounts ADD COLUMN held_for TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX IF NOT EXISTS accounts_held_for ON accounts (game, held_for) WHERE held_for <> '';",
    // 8: the board's view of each player's best asks, for each row, whether the account has a
    // better score: one probe of this index, stopped at the first it finds.
    "CREATE INDEX IF NOT EXISTS scores_by_player ON scores (game, type, account, score DESC, id);",
    // 9: each name folded (FoldWindows1252Case), so that an account is found by its name in any
    // case with one probe of the index. The store writes it with the name; a row another program
    // writes has none (NULL), and is folded as it is read.
    "ALTER TABLE accounts ADD COLUMN folded TEXT;"
    "UPDATE accounts SET folded = fold_windows1252(name);"
    "CREATE INDEX IF NOT EXISTS accounts_by_folded ON accounts (game, folded);",
};
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == kSchemaVersion, "one step per schema version");

// The schema version recorded in the database, 0 when none is; -1 on a read error. *tables says
// whether it holds scores: tables made before versions were recorded are brought up to date by
// every step from the first, as each makes only what is missing.
int RecordedVersion(sqlite3* db, bool* tables) {
  Statement scores(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'scores'");
  if (scores.Step() != SQLITE_ROW) return -1;
  *tables = scores.Integer(0) > 0;
  Statement version(db, "SELECT value FROM service WHERE key = 'schema'");
  int status = version.Step();
  if (status == SQLITE_ROW) return std::atoi(version.Text(0).c_str());
  return status == SQLITE_DONE ? 0 : -1;
}

}  // namespace

bool MigrateSqlite(sqlite3* db, bool* created, std::string* why) {
  if (!Exec(db, "BEGIN IMMEDIATE;"
                "CREATE TABLE IF NOT EXISTS service (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
            why)) {
    return false;
  }
  bool tables = false;
  int version = RecordedVersion(db, &tables);
  bool ok = true;
  if (version < 0) {
    *why = ErrorText(db);
    ok = false;
  } else if (version > kSchemaVersion) {
    *why = "the database has schema version " + std::to_string(version) + ", newer than this service's " +
           std::to_string(kSchemaVersion);
    ok = false;
  }
  for (int step = version + 1; ok && step <= kSchemaVersion; ++step) ok = Exec(db, kSchemaSteps[step - 1], why);
  if (ok) {
    Statement record(db, "INSERT OR REPLACE INTO service (key, value) VALUES ('schema', ?), ('started', ?)");
    record.Bind(1, std::to_string(kSchemaVersion)).Bind(2, std::to_string(std::time(nullptr)));
    ok = record.Step() == SQLITE_DONE;
    if (!ok) *why = ErrorText(db);
  }
  if (ok && !Exec(db, "COMMIT", why)) ok = false;
  if (!ok) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  if (created != nullptr) *created = !tables;
  return true;
}

}  // namespace hiscore
