// Backing up and restoring a SQLite database of the service with SQLite's online backup API:
// the copy is one read transaction's snapshot, taken while the service goes on writing (its
// database is in WAL mode, so the read holds up no writer).
#pragma once

#include <ostream>
#include <string>

namespace hiscore {

// Copies the database `db` into the new file `to` (mode 0600). The copy is written under a
// temporary name beside `to`, checked (PRAGMA quick_check), and given the name `to` only when
// whole; an existing `to` is refused. Reports on `out` and `err`; returns the exit status.
int BackupSqlite(const std::string& db, const std::string& to, std::ostream& out, std::ostream& err);

// Copies the backup `from` (checked first: a SQLite database holding the scores table, intact)
// over the database `db`, made 0600 when new. Refused when `db` holds any score, unless
// `overwriteScores`. The copy is one transaction of `db`: it is there whole or not at all.
int RestoreSqlite(const std::string& from, const std::string& db, bool overwriteScores, std::ostream& out,
                  std::ostream& err);

}  // namespace hiscore
