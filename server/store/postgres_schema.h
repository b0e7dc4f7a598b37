// The PostgreSQL store's tables: made, or moved forward from an older version, at start.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace hiscore {
namespace postgres {

// Makes the tables, or moves them forward to kSchemaVersion, in one transaction that holds a lock
// other processes starting at once wait for, and records the version with a real write (so that
// a database this user cannot write stops the service at start). Refuses a database of a newer
// version. *created (when not null) says whether the tables were made now. False with *why.
bool Migrate(PGconn* db, bool* created, std::string* why);

}  // namespace postgres
}  // namespace hiscore
