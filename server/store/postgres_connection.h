// The PostgreSQL store's connections and statements, shared by the files of the store
// (postgres_*.cpp) and by nothing else: making a connection with every session setting, the
// connections kept for reuse, running a statement within the call's deadline, and reading its
// result. A failure says which kind it is: past the call's deadline (a statement the database did
// not answer in time, a connection that did not come free in time), or any other (unavailable).
//
// Connections come and go with the database: each is made with every session setting in its
// connection options (so no restart or failover can leave one without them), one found broken is
// dropped, and a statement that found its idle connection broken is tried once more on a new one
// where that is safe (Attempt).
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store.h"

namespace hiscore {
namespace postgres {

// Texts as the database holds them: the game's bytes in their UTF-8 form (latin1.h).
std::string ToUtf8(const std::string& bytes);
std::string FromUtf8(const char* text);
// Bytes as the hex text decode(..., 'hex') reads, and back.
std::string Hex(const std::string& bytes);
std::string Unhex(const char* hex);
std::string Number(int64_t n);
// The text without the newlines and spaces libpq ends its messages with.
std::string Trimmed(std::string text);

// The shard a connection counts its list versions in (the schema's list_versions).
int VersionShard(PGconn* db);

// A new connection with every session setting, its socket not blocking; null with *why (never
// with a password in it) when it cannot be made or its database's encoding cannot hold every
// text a game sends.
PGconn* Connect(const std::string& conninfo, const StoreTimeouts& timeouts, std::string* why);
// Closes a connection, forgetting the statements it prepared.
void Close(PGconn* db);

// The connections one store keeps: made when needed, up to a number, and kept idle between calls.
class ConnectionPool {
 public:
  // `broke` is called (under the pool's lock) whenever a connection is found broken, before the
  // idle ones are closed with it.
  ConnectionPool(std::string conninfo, const StoreTimeouts& timeouts, size_t maxConnections,
                 std::function<void()> broke);
  ~ConnectionPool();  // closes the idle connections; every leased one has been given back
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection: an idle one unless `fresh`, else a new one (*reused says which). Null with
  // *failure when none can be had: kPastDeadline when none came free by the call's deadline.
  PGconn* Lease(bool fresh, bool* reused, StoreStatus* failure);
  // Gives a connection back; a broken one is closed, and with it the idle ones, which were made
  // before whatever broke it. One left inside a transaction is rolled back first.
  void Return(PGconn* db, bool broken);
  // Closes the idle connections.
  void DropIdle();

 private:
  const std::string mConninfo;
  const StoreTimeouts mTimeouts;
  const size_t mMaxConnections;
  const std::function<void()> mBroke;
  std::mutex mMutex;
  std::condition_variable mReturned;
  std::vector<PGconn*> mIdle;
  size_t mOpen = 0;
};

// A connection for the length of one operation, given back when it goes out of scope: to the
// idle ones, or closed when it broke or stalled.
class Connection {
 public:
  Connection(ConnectionPool* pool, bool fresh) : mPool(pool), mDb(pool->Lease(fresh, &mReused, &mFailure)) {}
  ~Connection() {
    if (mDb != nullptr) mPool->Return(mDb, broken());
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Null when none could be had (failure() says why).
  PGconn* db() const { return mDb; }
  const StoreStatus& failure() const { return mFailure; }
  bool broken() const { return mStalled || (mDb != nullptr && PQstatus(mDb) != CONNECTION_OK); }
  // An idle connection that turned out dead: the server went away while it waited.
  bool foundDead() const { return mReused && !mStalled && broken(); }
  void Stalled() { mStalled = true; }

 private:
  ConnectionPool* mPool;
  bool mReused = false;
  bool mStalled = false;
  StoreStatus mFailure;
  PGconn* mDb;
};

// Runs `body` with a leased Connection; when the connection was an idle one found broken (a
// restart, a failover, a terminated session), and `retry` says that is safe, runs it once more on
// a new one.
template <typename Body>
void Attempt(ConnectionPool* pool, bool retry, Body body) {
  for (int attempt = 0;; ++attempt) {
    Connection c(pool, attempt > 0);
    body(c);
    if (!retry || attempt > 0 || !c.foundDead()) return;
  }
}

// Attempt for a call that needs its connection: where none could be leased, *status says why
// and `body` does not run.
template <typename Body>
void AttemptLeased(ConnectionPool* pool, bool retry, StoreStatus* status, Body body) {
  Attempt(pool, retry, [&](Connection& c) {
    if (c.db() == nullptr) {
      *status = c.failure();
      return;
    }
    body(c);
  });
}

// One statement's result, cleared when it goes out of scope.
class Result {
 public:
  // Run on a leased connection, within the call's deadline (a statement it stalls marks the
  // connection to be dropped). With a `name`, run as a statement prepared once per connection,
  // so the server parses and plans it once.
  Result(Connection& c, const char* sql, const std::vector<std::string>& params = {}, const char* name = nullptr);
  // Run on a connection of its own, waiting as long as it takes (at start).
  Result(PGconn* db, const char* sql, const std::vector<std::string>& params = {});
  ~Result() { PQclear(mResult); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // Done, and (a commit) confirmed by the synchronous standby the server waits for, if any.
  bool ok() const {
    ExecStatusType s = PQresultStatus(mResult);
    return mResult != nullptr && !mUnconfirmed && (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
  }
  // The server refused the statement (an error it raised), so nothing of it is done.
  bool refused() const { return mResult != nullptr && !mStalled && PQresultStatus(mResult) == PGRES_FATAL_ERROR; }
  int rows() const { return PQntuples(mResult); }
  // The rows an INSERT, UPDATE or DELETE without RETURNING changed.
  int64_t Affected() const { return std::strtoll(PQcmdTuples(mResult), nullptr, 10); }
  const char* Value(int row, int column) const { return PQgetvalue(mResult, row, column); }
  std::string Text(int row, int column) const { return FromUtf8(Value(row, column)); }
  int64_t Integer(int row, int column) const { return std::strtoll(Value(row, column), nullptr, 10); }
  // "duplicate key value violates ... (23505)": the server's text and its SQLSTATE, for the log.
  std::string Error() const;
  // Why it was not ok, as a status: kPastDeadline when the database did not answer by the call's
  // deadline, else kUnavailable; its why() is Error().
  StoreStatus Failure() const;
  // The row's columns in the order of kScoreColumns.
  StoredScore Score(int row) const;

 private:
  PGresult* mResult = nullptr;
  PGconn* mDb = nullptr;
  bool mStalled = false;
  bool mUnconfirmed = false;
};

// A score's columns as Result::Score reads them.
extern const char kScoreColumns[];

}  // namespace postgres
}  // namespace hiscore
