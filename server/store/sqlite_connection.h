// A SQLite connection as the SQLite store opens and runs it, and what its failures are worth to
// the store's callers.
#pragma once

#include <sqlite3.h>

#include <string>

#include "store_status.h"

namespace hiscore {

// "database or disk is full (13)": SQLite's text and its extended code, for the log.
std::string ErrorText(sqlite3* db);

// Opens `path` with `flags`, waiting `busyMilliseconds` at most for another process's lock, and
// interrupting a statement that runs past its call's deadline (CallDeadline()). Its statements
// may call fold_windows1252(text), FoldWindows1252Case in SQL (SQLite's lower() folds ASCII
// alone). Null with *why set when it cannot be opened.
sqlite3* OpenConnection(const std::string& path, int flags, int busyMilliseconds, std::string* why);

// Runs `sql`; false with *why set when it fails.
bool Exec(sqlite3* db, const char* sql, std::string* why);

// The last failure on `db`, said as `why`: kPastDeadline when the statement was interrupted at
// its call's deadline or waited for a lock past it, kUnavailable otherwise. Asked before
// anything else runs on `db` (a rollback would answer for itself).
StoreStatus Failure(sqlite3* db, std::string why);
// Failure(db, ErrorText(db)).
StoreStatus LastFailure(sqlite3* db);

}  // namespace hiscore
