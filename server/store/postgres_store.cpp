// The PostgreSQL store: opening it, the database's own state (its schema version, whether a
// score could be written, its replication), and the limits counted in it. Every statement takes
// its values as parameters; the game's texts are stored in their UTF-8 form (postgres_connection).
#include "postgres_store.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "postgres_schema.h"

namespace hiscore {

using postgres::Attempt;
using postgres::Connection;
using postgres::Number;
using postgres::Result;
using postgres::ToUtf8;

PostgresStore::PostgresStore(const std::string& conninfo, const StoreTimeouts& timeouts)
    : mPool(conninfo, timeouts, static_cast<size_t>(StoreConcurrency()), [this] { mRankFloors.Clear(); }) {}

std::unique_ptr<Store> PostgresStore::Open(const std::string& conninfo, std::string* why, bool* created,
                                           const StoreTimeouts& timeouts) {
  std::unique_ptr<PostgresStore> store(new PostgresStore(conninfo, timeouts));
  // The first connection, made now (at start, with no deadline), and kept.
  bool reused = false;
  StoreStatus failure;
  PGconn* db = store->mPool.Lease(true, &reused, &failure);
  if (db == nullptr) {
    *why = failure.why();
    return nullptr;
  }
  bool migrated = postgres::Migrate(db, created, why);
  store->mPool.Return(db, PQstatus(db) != CONNECTION_OK);
  if (!migrated) return nullptr;
  return store;
}

std::unique_ptr<Store> PostgresStore::OpenForReads(const std::string& conninfo, const StoreTimeouts& timeouts) {
  return std::unique_ptr<Store>(new PostgresStore(conninfo, timeouts));
}

StoreAbilities PostgresStore::Abilities() const {
  StoreAbilities abilities;
  abilities.sharesLimits = true;
  abilities.versionsLists = true;
  return abilities;
}

StoreStatus PostgresStore::SchemaVersion(int* version) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result recorded(c, "SELECT value FROM service WHERE key = 'schema'");
    if (!recorded.ok()) {
      status = recorded.Failure();
    } else if (recorded.rows() != 1) {
      status = StoreStatus::Unavailable("the database records no schema version");
    } else {
      status = StoreStatus::Done();
      *version = std::atoi(recorded.Value(0, 0));
    }
  });
  return status;
}

// An upsert of one row, committed as a score is, with the session's synchronous_commit: where
// the server waits for a synchronous standby, so does this.
StoreStatus PostgresStore::CheckWrite() {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result checked(c, "INSERT INTO service (key, value) VALUES ('checked', $1) "
                      "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                   {Number(std::time(nullptr))}, "check_write");
    status = checked.ok() ? StoreStatus::Done() : checked.Failure();
  });
  return status;
}

// The log position as bytes from its start (an LSN less '0/0' is a number of bytes).
StoreStatus PostgresStore::Replication(ReplicationState* state) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result read(c,
                "SELECT pg_is_in_recovery(), (CASE WHEN pg_is_in_recovery() "
                "THEN COALESCE(pg_last_wal_replay_lsn(), '0/0') ELSE pg_current_wal_lsn() END - '0/0')::text, "
                "COALESCE((SELECT value FROM service WHERE key = 'identity'), '')",
                {}, "replication");
    if (!read.ok() || read.rows() != 1) {
      status = read.Failure();
      return;
    }
    status = StoreStatus::Done();
    state->standby = std::strcmp(read.Value(0, 0), "t") == 0;
    state->position = std::strtoull(read.Value(0, 1), nullptr, 10);
    state->identity = read.Value(0, 2);
  });
  return status;
}

void PostgresStore::DropConnections() { mPool.DropIdle(); }

StoreStatus PostgresStore::ReserveEvent(const std::string& key, int perMinute, int64_t now, int64_t* id) {
  StoreStatus status;
  // Not tried again: the count may have been taken before the connection died.
  AttemptLeased(&mPool, false, &status, [&](Connection& c) {
    // The lock is taken in a statement of its own, before the one that counts: a statement sees
    // the rows committed when it starts, and only after the lock are all the key's rows in.
    // A count lost in a crash costs nothing, so the commit does not wait for the disk.
    Result begin(c, "BEGIN");
    if (!begin.ok()) {
      status = begin.Failure();
      return;
    }
    Result lock(c, "SELECT pg_advisory_xact_lock(hashtextextended($1, 7405390121)), "
                   "set_config('synchronous_commit', 'off', true)",
                {ToUtf8(key)});
    if (!lock.ok()) {
      status = lock.Failure();
      return;
    }
    Result counted(c,
                   "WITH aged AS (DELETE FROM limit_events WHERE key = $1 AND at <= $2 - 60) "
                   "INSERT INTO limit_events (key, at) SELECT $1, $2 "
                   "WHERE (SELECT COUNT(*) FROM limit_events WHERE key = $1 AND at > $2 - 60) < $3 RETURNING id",
                   {ToUtf8(key), Number(now), Number(perMinute)});
    if (!counted.ok()) {
      status = counted.Failure();
      return;
    }
    Result commit(c, "COMMIT");
    if (!commit.ok()) {
      status = commit.Failure();
      return;
    }
    status = StoreStatus::Done();
    *id = counted.rows() == 1 ? counted.Integer(0, 0) : 0;
  });
  return status;
}

void PostgresStore::ReleaseEvent(int64_t id) {
  Attempt(&mPool, true, [&](Connection& c) {
    if (c.db() == nullptr) return;
    Result gone(c, "DELETE FROM limit_events WHERE id = $1", {Number(id)});
  });
}

}  // namespace hiscore
