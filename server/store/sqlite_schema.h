// The SQLite store's tables: made, or moved forward from an older schema version, at open.
#pragma once

#include <sqlite3.h>

#include <string>

namespace hiscore {

// In one transaction on `db`: the tables made or moved forward to this build's version
// (kSchemaVersion), and a real write, so that a read-only file or a full disk stops the service
// at start. *created (when not null) says whether the tables were made now. False with *why set
// when it failed, or the database is of a newer version; nothing is changed then.
bool MigrateSqlite(sqlite3* db, bool* created, std::string* why);

}  // namespace hiscore
