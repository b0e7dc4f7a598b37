// PostgreSQL storage through libpq. Every statement takes its values as parameters. The game's
// texts are stored in their UTF-8 form (latin1.h), so a database in UTF-8 accepts every name a
// game can send, and reads give back the same bytes. Sections: the schema; connecting; running a
// statement within the call's deadline; the leased connections; the store's operations.
#include "postgres_store.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <ctime>

#include "call_deadline.h"
#include "late_scores.h"
#include "latin1.h"
#include "postgres_batch.h"

namespace hiscore {
namespace {

// Serialises schema changes among processes starting at once (an arbitrary, fixed key).
const char kMigrationLock[] = "SELECT pg_advisory_xact_lock(7405390120)";

const char* const kSchemaSteps[] = {
    // 1
    "CREATE TABLE IF NOT EXISTS scores ("
    "  id BIGSERIAL PRIMARY KEY, game TEXT NOT NULL, type TEXT NOT NULL, guid TEXT NOT NULL,"
    "  name TEXT NOT NULL, account TEXT NOT NULL, score INTEGER NOT NULL, data TEXT NOT NULL,"
    "  version TEXT NOT NULL, created BIGINT NOT NULL, UNIQUE (game, guid));"
    "CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (game, type, score DESC, id);"
    "CREATE INDEX IF NOT EXISTS scores_by_day ON scores (game, type, created);"
    "CREATE TABLE IF NOT EXISTS accounts ("
    "  game TEXT NOT NULL, name TEXT NOT NULL, salt BYTEA NOT NULL, hash BYTEA NOT NULL,"
    "  iterations INTEGER NOT NULL, PRIMARY KEY (game, name));",
    // 2: what moderation took off the lists, kept for the record.
    "CREATE TABLE IF NOT EXISTS removals ("
    "  id BIGSERIAL PRIMARY KEY, removed BIGINT NOT NULL, reason TEXT NOT NULL, game TEXT NOT NULL,"
    "  type TEXT NOT NULL, guid TEXT NOT NULL, name TEXT NOT NULL, account TEXT NOT NULL,"
    "  score INTEGER NOT NULL, created BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS removals_by_guid ON removals (game, guid);",
    // 3: the limits on submissions and wrong passwords, counted here so that they hold across
    // the processes that share the database. (Made again, logged, at version 6.)
    "CREATE UNLOGGED TABLE IF NOT EXISTS limit_events ("
    "  id BIGSERIAL PRIMARY KEY, key TEXT NOT NULL, at BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS limit_events_by_key ON limit_events (key, at);",
    // 4: moderation. The account index finds an account's scores (to remove them, to size the
    // modes); the export index walks a mode in the export's order; a removal keeps all it needs
    // to be restored, and the moderation action it was part of; bans refuse an account's scores.
    "CREATE INDEX IF NOT EXISTS scores_by_account ON scores (game, account, type);"
    "CREATE INDEX IF NOT EXISTS scores_by_export ON scores (game, type, score DESC, created, id);"
    "ALTER TABLE removals ADD COLUMN IF NOT EXISTS data TEXT NOT NULL DEFAULT '',"
    "  ADD COLUMN IF NOT EXISTS version TEXT NOT NULL DEFAULT '',"
    "  ADD COLUMN IF NOT EXISTS action BIGINT NOT NULL DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS removals_by_action ON removals (action);"
    "CREATE TABLE IF NOT EXISTS moderation ("
    "  id BIGSERIAL PRIMARY KEY, at BIGINT NOT NULL, game TEXT NOT NULL, action TEXT NOT NULL,"
    "  subject TEXT NOT NULL, reason TEXT NOT NULL, scores BIGINT NOT NULL DEFAULT 0,"
    "  undone BIGINT NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS moderation_by_game ON moderation (game, id);"
    "CREATE TABLE IF NOT EXISTS bans ("
    "  game TEXT NOT NULL, account TEXT NOT NULL, since BIGINT NOT NULL, reason TEXT NOT NULL,"
    "  PRIMARY KEY (game, account));",
    // 5: the versions of the lists. Every write that changes a mode's lists adds one to a count of
    // that mode, in its own transaction, so that a process keeping a list can tell whether any
    // process has changed it since: a mode's version is the sum of its counts. Each connection
    // counts in a row of its own (a shard), so that writers never wait for one another's row.
    // Moderation counts per game, as an action may touch every mode.
    "CREATE TABLE IF NOT EXISTS list_versions ("
    "  game TEXT NOT NULL, type TEXT NOT NULL, shard INTEGER NOT NULL, n BIGINT NOT NULL,"
    "  PRIMARY KEY (game, type, shard));"
    "CREATE TABLE IF NOT EXISTS game_versions (game TEXT PRIMARY KEY, n BIGINT NOT NULL);",
    // (The function that writes scores together, made here until version 7, is made there.)
    // 6: the limits' table made again, logged. An unlogged table's sequence is unlogged too, and
    // a standby promoted to primary may find its copy empty ("bad magic number in sequence"):
    // every count then fails. Counted with synchronous_commit off, a logged row costs the
    // submission no wait on the disk or the standbys, and the counts outlive a failover.
    "DROP TABLE IF EXISTS limit_events;"
    "CREATE TABLE limit_events (id BIGSERIAL PRIMARY KEY, key TEXT NOT NULL, at BIGINT NOT NULL);"
    "CREATE INDEX limit_events_by_key ON limit_events (key, at);",
    // 7: moderation that holds against writes at the same moment.
    //
    // Names a rename keeps for the account it was: a row of their own in accounts, which
    // `held_for` names the account of ('' for an account itself, with its password). Sharing the
    // accounts' key, a held name can no more be claimed than an account's, whatever commits first.
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS held_for TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX IF NOT EXISTS accounts_held_for ON accounts (game, held_for) WHERE held_for <> '';"
    // Scores sent together, written by one call of a function (so that its plan is made once
    // per connection: planned again for each group's values, as a prepared statement with arrays
    // is, it cost several times what it does). Its first statement inserts them, the values
    // coming as arrays in the order of the table's columns; gives each mode's lists a new
    // version (counted in shard $10); and reads, for each mode it inserted into, the rows from
    // before its own in list order, down to the lowest score it inserted and at most $11 of
    // them, from which the places are worked out (a statement does not see the rows it inserts
    // itself). A score at or below its floor ($12, RankFloors) is known to be further down, and
    // reads nothing. Two connections whose shards meet take their version rows in one order, so
    // neither waits for the other in a circle. Rows: kind 0 for each score inserted, kind 1 for
    // each row read (without a GUID), kind 2 for the version of each game the group is of
    // (moderation's count, which the floors rely on), kind 3 for each score taken out again
    // (below), which the caller answers as removed and leaves out of the places of the others.
    //
    // A score inserted while its GUID was being removed is taken out again. The insert's check
    // of the removals reads the snapshot its statement started with, which a removal committing
    // later is not in; the insert's ON CONFLICT, though, waits for the removal (which deleted
    // the row it conflicts with) and, the row gone, inserts it again. The function's second
    // statement takes a snapshot of its own, after that wait: it finds the removal and deletes
    // the row, in the same transaction, so no other session ever sees it. The interleavings of a
    // removal R (of the GUID, of its account's scores, of its mode or game) and this insert I of
    // the same GUID:
    //  - R commits before I's first statement starts: I's check sees the removal; nothing inserted.
    //  - R deletes the row before I's conflict check, and commits before or during I's wait for
    //    it: I inserts the row again; R is committed before I's second statement, which finds
    //    the removal and deletes the row (kind 3).
    //  - R deletes the row after I's conflict check found it live: I inserts nothing, and answers
    //    from the row as it then stands (stored before, or removed once R has committed); I comes
    //    first, R second, and R's removal stands.
    //  - The GUID was not stored: R finds nothing to remove (it does not see I's row before I
    //    commits, nor wait for it), and records nothing; I stores it.
    // A restore R' is the mirror: it deletes the removals row and inserts the score. I's check
    // sees the removal until R' commits, and R''s row after, so I inserts nothing either way,
    // and no score is ever in both tables once both have committed.
    "CREATE OR REPLACE FUNCTION add_scores(text[], text[], text[], text[], text[], integer[], text[], text[],"
    "  bigint[], integer, integer, bigint[])"
    " RETURNS TABLE (row_kind integer, row_id bigint, row_guid text, row_score integer, row_game text,"
    "  row_type text)"
    " LANGUAGE plpgsql VOLATILE SET plan_cache_mode = force_generic_plan AS $body$ BEGIN RETURN QUERY"
    " WITH input AS (SELECT * FROM unnest($1, $2, $3, $4, $5, $6, $7, $8, $9, $12)"
    "   AS t(game, type, guid, name, account, score, data, version, created, floor)),"
    " inserted AS (INSERT INTO scores (game, type, guid, name, account, score, data, version, created)"
    "   SELECT i.game, i.type, i.guid, i.name, i.account, i.score, i.data, i.version, i.created FROM input AS i"
    "   WHERE NOT EXISTS (SELECT 1 FROM removals AS r WHERE r.game = i.game AND r.guid = i.guid)"
    "   ON CONFLICT (game, guid) DO NOTHING"
    "   RETURNING scores.id, scores.game, scores.type, scores.guid, scores.score),"
    " bumped AS (INSERT INTO list_versions AS v (game, type, shard, n)"
    "   SELECT DISTINCT n.game, n.type, $10, 1 FROM inserted AS n ORDER BY n.game, n.type"
    "   ON CONFLICT (game, type, shard) DO UPDATE SET n = v.n + 1),"
    " lowest AS (SELECT n.game, n.type, MIN(n.score) AS score FROM inserted AS n"
    "   JOIN input AS i ON i.game = n.game AND i.guid = n.guid WHERE n.score > i.floor GROUP BY n.game, n.type)"
    " SELECT 0, n.id, n.guid, n.score, n.game, n.type FROM inserted AS n"
    " UNION ALL"
    " SELECT 1, a.id, '', a.score, l.game, l.type FROM lowest AS l CROSS JOIN LATERAL ("
    "   SELECT o.id, o.score FROM scores AS o WHERE o.game = l.game AND o.type = l.type AND o.score >= l.score"
    "   ORDER BY o.score DESC, o.id LIMIT $11) AS a"
    " UNION ALL"
    " SELECT 2, COALESCE(g.n, 0), '', 0, d.game, '' FROM (SELECT DISTINCT i.game FROM input AS i) AS d"
    "   LEFT JOIN game_versions AS g ON g.game = d.game;"
    // The group's GUIDs now both stored and removed. (Only a row inserted just now can be: a
    // removal deletes the scores it records, and a restore the record of the scores it puts back.)
    " RETURN QUERY"
    " WITH undone AS (DELETE FROM scores AS s USING unnest($1, $3) AS i(game, guid)"
    "   WHERE s.game = i.game AND s.guid = i.guid"
    "   AND EXISTS (SELECT 1 FROM removals AS r WHERE r.game = s.game AND r.guid = s.guid)"
    "   RETURNING s.id, s.guid, s.score, s.game, s.type)"
    " SELECT 3, u.id, u.guid, u.score, u.game, u.type FROM undone AS u;"
    " END $body$;",
};
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == kSchemaVersion, "one step per schema version");

const char kScoreColumns[] = "name, account, score, data, version, guid, created, type";

// The server encodings that hold every character of ISO-8859-1, the texts games send. (With
// SQL_ASCII the server converts nothing, so the UTF-8 bytes come back as they went in.)
const char* const kEncodings[] = {"UTF8", "LATIN1", "SQL_ASCII"};

std::string ToUtf8(const std::string& bytes) { return Latin1ToUtf8(bytes); }
std::string FromUtf8(const char* text) { return Utf8ToLatin1(text); }

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string Unhex(const char* hex) {
  std::string bytes;
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (; hex[0] != 0 && hex[1] != 0; hex += 2) bytes += static_cast<char>(value(hex[0]) * 16 + value(hex[1]));
  return bytes;
}

std::string Number(int64_t n) { return std::to_string(n); }

// The shard a connection counts its list versions in: its server process's, so that
// connections of every service process mostly count in rows of their own.
const int kVersionShards = 64;
int VersionShard(PGconn* db) { return PQbackendPID(db) % kVersionShards; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Set when the server says the statement under way on this thread committed without the
// confirmation of a synchronous standby it waits for (its wait was cancelled): with synchronous
// replication, such a commit is on one server only and is not answered as stored.
thread_local bool tUnconfirmedCommit = false;

void NoticeReceived(void*, const PGresult* notice) {
  const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (text != nullptr && std::strstr(text, "wait for synchronous replication") != nullptr) tUnconfirmedCommit = true;
}

// Connecting. Every session setting is a connection option, so that a connection made again
// after a restart or a failover has them all: the client encoding above all, without which the
// texts of a database in another encoding are read and written wrongly. Options the operator's
// string gives come after the defaults and win, except the encoding, which is always ours.
PGconn* Connect(const std::string& conninfo, const StoreTimeouts& t, std::string* why) {
  std::string connectTimeout = Number(t.connectSeconds < 2 ? 2 : t.connectSeconds);
  // The server's own limit comes a little after the call's deadline, so the call always gives up
  // first: a commit whose wait for a standby the server cut short would otherwise come back as
  // done, and a score held on one server only be answered as stored.
  std::string options = "-c statement_timeout=" + Number((int64_t{t.statementSeconds} + 2) * 1000);
  std::string idle = Number(t.keepaliveIdleSeconds);
  const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "options", "dbname", "client_encoding", nullptr};
  const char* values[] = {connectTimeout.c_str(), "1", idle.c_str(), "10", "3", options.c_str(), conninfo.c_str(),
                          "UTF8", nullptr};
  PGconn* db = PQconnectdbParams(keywords, values, 1);
  if (db == nullptr || PQstatus(db) != CONNECTION_OK) {
    // libpq's connection errors name hosts and users, never the password.
    *why = db ? Trimmed(PQerrorMessage(db)) : "out of memory";
    PQfinish(db);
    return nullptr;
  }
  const char* client = PQparameterStatus(db, "client_encoding");
  const char* server = PQparameterStatus(db, "server_encoding");
  bool known = false;
  for (const char* e : kEncodings) known = known || (server != nullptr && std::strcmp(server, e) == 0);
  if (client == nullptr || std::strcmp(client, "UTF8") != 0) {
    *why = std::string("the connection's client encoding is ") + (client ? client : "unknown") + ", not UTF8";
  } else if (!known) {
    *why = std::string("the database's encoding, ") + (server ? server : "unknown") +
           ", cannot hold every name a game sends: make it with ENCODING 'UTF8'";
  } else {
    // Waits are bounded by the call's deadline (Execute), which needs a socket that never blocks.
    PQsetnonblocking(db, 1);
    // The server's notices ("relation already exists, skipping") are not for the service's log;
    // one says a commit was not confirmed by a standby.
    PQsetNoticeReceiver(db, &NoticeReceived, nullptr);
    return db;
  }
  PQfinish(db);
  return nullptr;
}

// Prepared statements: the names each open connection has prepared. A connection made again
// (after a restart, a failover) starts with none, and prepares each statement on its first use.
std::mutex gPreparedMutex;
std::unordered_map<const PGconn*, std::unordered_set<std::string>> gPrepared;

bool IsPrepared(const PGconn* db, const char* name) {
  std::lock_guard<std::mutex> lock(gPreparedMutex);
  auto found = gPrepared.find(db);
  return found != gPrepared.end() && found->second.count(name) > 0;
}

void MarkPrepared(const PGconn* db, const char* name) {
  std::lock_guard<std::mutex> lock(gPreparedMutex);
  gPrepared[db].insert(name);
}

// Closes a connection, forgetting what it prepared before its address can be had by another.
void Close(PGconn* db) {
  {
    std::lock_guard<std::mutex> lock(gPreparedMutex);
    gPrepared.erase(db);
  }
  PQfinish(db);
}

// Running a statement. Waits for the socket until the call's deadline; false when it passed.
bool WaitFor(PGconn* db, short events, StoreClock::time_point deadline) {
  int timeout = -1;
  if (deadline != StoreClock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - StoreClock::now()).count();
    if (left <= 0) return false;
    timeout = static_cast<int>(left);
  }
  pollfd p{PQsocket(db), events, 0};
  int n;
  do {
    n = poll(&p, 1, timeout);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

// Reads the result of the statement just sent, waiting no longer than the call's deadline (a
// stalled server, a lock held elsewhere). Null when there is none: the connection failed, or,
// with *stalled set, the deadline passed and the connection must be dropped.
PGresult* Await(PGconn* db, bool* stalled) {
  StoreClock::time_point deadline = CallDeadline();
  for (;;) {
    int flushed = PQflush(db);
    if (flushed == 0) break;
    if (flushed < 0) return nullptr;
    if (!WaitFor(db, POLLOUT | POLLIN, deadline)) {
      *stalled = true;
      return nullptr;
    }
    if (!PQconsumeInput(db)) return nullptr;
  }
  PGresult* first = nullptr;
  for (;;) {
    while (PQisBusy(db)) {
      if (!WaitFor(db, POLLIN, deadline)) {
        *stalled = true;
        PQclear(first);
        return nullptr;
      }
      if (!PQconsumeInput(db)) {
        PQclear(first);
        return nullptr;
      }
    }
    PGresult* r = PQgetResult(db);
    if (r == nullptr) break;
    if (first == nullptr) {
      first = r;
    } else {
      PQclear(r);
    }
  }
  return first;
}

// Sends one statement and reads its result within the call's deadline (Await). With a `name`,
// the statement is prepared under it on the connection's first use and run prepared from then
// on, so the server parses and plans it once per connection.
PGresult* Execute(PGconn* db, const char* sql, const std::vector<std::string>& params, bool* stalled,
                  const char* name = nullptr) {
  *stalled = false;
  tUnconfirmedCommit = false;
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  int n = static_cast<int>(values.size());
  if (name == nullptr) {
    if (!PQsendQueryParams(db, sql, n, nullptr, values.data(), nullptr, nullptr, 0)) return nullptr;
    return Await(db, stalled);
  }
  if (!IsPrepared(db, name)) {
    if (!PQsendPrepare(db, name, sql, n, nullptr)) return nullptr;
    PGresult* prepared = Await(db, stalled);
    if (prepared == nullptr || PQresultStatus(prepared) != PGRES_COMMAND_OK) return prepared;
    PQclear(prepared);
    MarkPrepared(db, name);
  }
  if (!PQsendQueryPrepared(db, name, n, values.data(), nullptr, nullptr, 0)) return nullptr;
  return Await(db, stalled);
}

}  // namespace

// A connection for the length of one operation, given back when it goes out of scope: to the
// idle ones, or closed when it broke or stalled.
class PostgresStore::Connection {
 public:
  Connection(PostgresStore* store, bool fresh) : mStore(store), mDb(store->Lease(fresh, &mReused, &mWhy)) {}
  ~Connection() {
    if (mDb != nullptr) mStore->Return(mDb, broken());
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  PGconn* db() const { return mDb; }
  const std::string& why() const { return mWhy; }
  bool broken() const { return mStalled || (mDb != nullptr && PQstatus(mDb) != CONNECTION_OK); }
  // An idle connection that turned out dead: the server went away while it waited.
  bool foundDead() const { return mReused && !mStalled && broken(); }
  void Stalled() { mStalled = true; }

 private:
  PostgresStore* mStore;
  bool mReused = false;
  bool mStalled = false;
  std::string mWhy;
  PGconn* mDb;
};

namespace {

// One statement's result, cleared when it goes out of scope.
class Result {
 public:
  // Run on a leased connection, within the call's deadline.
  // With a `name`, run as a statement prepared once per connection.
  Result(PostgresStore::Connection& c, const char* sql, const std::vector<std::string>& params = {},
         const char* name = nullptr)
      : mDb(c.db()) {
    bool stalled = false;
    mResult = Execute(mDb, sql, params, &stalled, name);
    mUnconfirmed = tUnconfirmedCommit;
    if (stalled) {
      c.Stalled();
      mStalled = true;
    }
  }
  // Run on a connection of its own, waiting as long as it takes (at start).
  Result(PGconn* db, const char* sql, const std::vector<std::string>& params = {}) : mDb(db) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    mResult = PQexecParams(db, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  }
  ~Result() { PQclear(mResult); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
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
  std::string Error() const {
    if (mStalled) return "the database did not answer in time";
    if (mUnconfirmed) return "the commit was not confirmed by a synchronous standby";
    const char* state = PQresultErrorField(mResult, PG_DIAG_SQLSTATE);
    const char* text = PQresultErrorField(mResult, PG_DIAG_MESSAGE_PRIMARY);
    std::string why = Trimmed(text ? text : PQerrorMessage(mDb));
    if (why.empty()) why = "the connection failed";
    return why + " (" + (state ? state : "no connection") + ")";
  }
  StoredScore Score(int row) const {
    StoredScore s;
    s.name = Text(row, 0);
    s.account = Text(row, 1);
    s.score = static_cast<int32_t>(Integer(row, 2));
    s.data = Text(row, 3);
    s.version = Text(row, 4);
    s.guid = Text(row, 5);
    s.created = Integer(row, 6);
    s.type = Text(row, 7);
    return s;
  }

 private:
  PGresult* mResult = nullptr;
  PGconn* mDb = nullptr;
  bool mStalled = false;
  bool mUnconfirmed = false;
};

bool Migrate(PGconn* db, bool* created, std::string* why) {
  Result begin(db, "BEGIN");
  Result lock(db, kMigrationLock);
  Result service(db, "CREATE TABLE IF NOT EXISTS service (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  if (!begin.ok() || !lock.ok() || !service.ok()) {
    *why = !begin.ok() ? begin.Error() : !lock.ok() ? lock.Error() : service.Error();
    PQclear(PQexec(db, "ROLLBACK"));
    return false;
  }
  Result recorded(db, "SELECT value FROM service WHERE key = 'schema'");
  int version = recorded.ok() && recorded.rows() == 1 ? std::atoi(recorded.Value(0, 0)) : 0;
  bool ok = recorded.ok();
  if (!ok) *why = recorded.Error();
  if (ok && version > kSchemaVersion) {
    *why = "the database has schema version " + std::to_string(version) + ", newer than this service's " +
           std::to_string(kSchemaVersion);
    ok = false;
  }
  for (int step = version + 1; ok && step <= kSchemaVersion; ++step) {
    PGresult* made = PQexec(db, kSchemaSteps[step - 1]);
    ok = PQresultStatus(made) == PGRES_COMMAND_OK;
    if (!ok) *why = Trimmed(PQresultErrorMessage(made));
    PQclear(made);
  }
  if (ok) {
    // The database's identity, made once with its tables and copied to its standbys with them:
    // a read database is checked to be a copy of this one by it.
    Result identity(db,
                    "INSERT INTO service (key, value) VALUES ('identity', md5(random()::text || clock_timestamp()::text)) "
                    "ON CONFLICT (key) DO NOTHING");
    ok = identity.ok();
    if (!ok) *why = identity.Error();
  }
  if (ok) {
    // A real write, so that a database this user cannot write stops the service at start.
    Result record(db,
                  "INSERT INTO service (key, value) VALUES ('schema', $1), ('started', $2) "
                  "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                  {std::to_string(kSchemaVersion), Number(std::time(nullptr))});
    ok = record.ok();
    if (!ok) *why = record.Error();
  }
  if (ok) {
    Result commit(db, "COMMIT");
    ok = commit.ok();
    if (!ok) *why = commit.Error();
  }
  if (!ok) {
    PQclear(PQexec(db, "ROLLBACK"));
    return false;
  }
  if (created != nullptr) *created = version == 0;
  return true;
}

}  // namespace

std::unique_ptr<Store> PostgresStore::Open(const std::string& conninfo, std::string* why, bool* created,
                                           const StoreTimeouts& timeouts) {
  std::unique_ptr<PostgresStore> store(new PostgresStore());
  store->mConninfo = conninfo;
  store->mTimeouts = timeouts;
  PGconn* db = Connect(conninfo, timeouts, why);
  if (db == nullptr) return nullptr;
  store->mOpen = 1;
  bool migrated = Migrate(db, created, why);
  store->Return(db, PQstatus(db) != CONNECTION_OK);
  if (!migrated) return nullptr;
  return store;
}

std::unique_ptr<Store> PostgresStore::OpenForReads(const std::string& conninfo, const StoreTimeouts& timeouts) {
  std::unique_ptr<PostgresStore> store(new PostgresStore());
  store->mConninfo = conninfo;
  store->mTimeouts = timeouts;
  return store;
}

PostgresStore::~PostgresStore() {
  for (PGconn* db : mIdle) Close(db);
}

PGconn* PostgresStore::Lease(bool fresh, bool* reused, std::string* why) {
  *reused = false;
  std::unique_lock<std::mutex> lock(mMutex);
  auto free = [this] { return !mIdle.empty() || mOpen < mMaxConnections; };
  StoreClock::time_point deadline = CallDeadline();
  if (deadline == StoreClock::time_point::max()) {
    mReturned.wait(lock, free);
  } else if (!mReturned.wait_until(lock, deadline, free)) {
    *why = "no database connection came free in time";
    return nullptr;
  }
  if (!mIdle.empty() && (!fresh || mOpen >= mMaxConnections)) {
    PGconn* db = mIdle.back();
    mIdle.pop_back();
    if (!fresh) {
      *reused = true;
      return db;
    }
    // A new one is wanted and none may be added: this idle one makes room.
    Close(db);
    --mOpen;
  }
  ++mOpen;
  lock.unlock();
  PGconn* db = Connect(mConninfo, mTimeouts, why);
  if (db == nullptr) {
    std::lock_guard<std::mutex> relock(mMutex);
    --mOpen;
    mReturned.notify_one();
  }
  return db;
}

void PostgresStore::Return(PGconn* db, bool broken) {
  std::vector<PGconn*> closing;
  if (!broken && PQtransactionStatus(db) != PQTRANS_IDLE) {
    // Left inside a transaction by a failed statement: rolled back first.
    bool stalled = false;
    PQclear(Execute(db, "ROLLBACK", {}, &stalled));
    broken = stalled || PQstatus(db) != CONNECTION_OK || PQtransactionStatus(db) != PQTRANS_IDLE;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (broken) {
      // The next connection may reach another server (a standby taken over), whose lists may
      // lack rows the floors counted.
      mRankFloors.Clear();
      closing.push_back(db);
      // The idle ones date from before whatever broke this one (a restart, a failover).
      closing.insert(closing.end(), mIdle.begin(), mIdle.end());
      mIdle.clear();
      mOpen -= closing.size();
      mReturned.notify_all();
    } else {
      mIdle.push_back(db);
      mReturned.notify_one();
    }
  }
  for (PGconn* c : closing) Close(c);
}

template <typename Body>
void PostgresStore::Attempt(bool retry, Body body) {
  for (int attempt = 0;; ++attempt) {
    Connection c(this, attempt > 0);
    body(c);
    if (!retry || attempt > 0 || !c.foundDead()) return;
  }
}

namespace {

// The scores ahead of one in its mode's list (higher, or equal and stored earlier), the count
// stopped at `within`: two range scans along the rank index, each in its order, so that each
// reads no more than `within` entries whatever the planner knows of the table. (One condition
// with OR cannot bound a scan of the index, and may read the mode's every score.)
std::string RankAhead(const std::string& game, const std::string& type, const std::string& score,
                      const std::string& id, const std::string& within) {
  std::string mode = "SELECT 1 FROM scores AS o WHERE o.game = " + game + " AND o.type = " + type;
  std::string order = " ORDER BY o.score DESC, o.id LIMIT " + within;
  return "((SELECT COUNT(*) FROM (" + mode + " AND o.score > " + score + order + ") AS higher) + (SELECT COUNT(*) FROM (" +
         mode + " AND o.score = " + score + " AND o.id < " + id + order + ") AS earlier))";
}

const std::string kRankOf = "SELECT " + RankAhead("$1", "s.type", "s.score", "s.id", "$3") +
                            " FROM scores AS s WHERE s.game = $1 AND s.guid = $2";

}  // namespace

AddResult PostgresStore::AddScore(const std::string& game, const std::string& type, const StoredScore& s,
                                  std::string* error) {
  return AddScoreAndRank(game, type, s, 0, nullptr, error);
}

AddResult PostgresStore::AddRankedScore(const std::string& game, const std::string& type, const StoredScore& s,
                                        int within, int* rank, std::string* error) {
  *rank = -1;
  AddResult result = AddScoreAndRank(game, type, s, within, rank, error);
  // Stored before: its rank is read on its own.
  if (result == AddResult::kAlreadyStored) *rank = RankOf(game, s.guid, within);
  if (result != AddResult::kStored && result != AddResult::kAlreadyStored) *rank = 0;
  return result;
}

namespace {

// How many groups of scores one process writes at once, and how many scores a group holds at
// most. One at a time: the scores that arrive meanwhile make the next group larger, which cost
// less per score than two smaller groups written side by side (measured with eight clients).
const int kGroupsAtOnce = 1;
const size_t kMaxGroup = 64;

// Takes the next group from the scores waiting: at most kMaxGroup, and no GUID of a game twice
// (its second copy stays for the group after), so that each inserted row is one caller's.
template <typename Pending>
std::vector<Pending*> TakeGroup(std::vector<Pending*>* waiting) {
  std::vector<Pending*> group, later;
  for (Pending* p : *waiting) {
    bool twice = false;
    for (const Pending* q : group) twice = twice || (*q->game == *p->game && q->score->guid == p->score->guid);
    (group.size() < kMaxGroup && !twice ? group : later).push_back(p);
  }
  waiting->swap(later);
  return group;
}

// Scores sent together, written by one statement (the schema's add_scores).
const char kInsertScores[] =
    "SELECT * FROM add_scores($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::integer[], "
    "$7::text[], $8::text[], $9::bigint[], $10::integer, $11::integer, $12::bigint[])";

}  // namespace

namespace {

// What became of a score its insert did not store: stored before by its GUID (the same score or
// another), or taken off by a moderator (or removed just now). kError with *error on a failure.
AddResult NotInserted(PostgresStore::Connection& c, const std::string& game, const StoredScore& s,
                      std::string* error) {
  Result existing(c, "SELECT score FROM scores WHERE game = $1 AND guid = $2", {ToUtf8(game), s.guid}, "score_of");
  if (!existing.ok()) {
    *error = existing.Error();
    return AddResult::kError;
  }
  if (existing.rows() == 0) return AddResult::kRemoved;
  return existing.Integer(0, 0) == s.score ? AddResult::kAlreadyStored : AddResult::kConflict;
}

}  // namespace

// A score waiting to be written with the others sent at the same time.
struct PostgresStore::PendingScore {
  const std::string* game = nullptr;
  const std::string* type = nullptr;
  const StoredScore* score = nullptr;
  int within = 0;
  bool ranked = false;
  StoreClock::time_point deadline;
  AddResult result = AddResult::kError;
  int rank = 0;
  std::string error;
  bool done = false;
};

AddResult PostgresStore::AddScoreAndRank(const std::string& game, const std::string& type, const StoredScore& s,
                                         int within, int* rank, std::string* error) {
  // The scores that arrive while groups are being written wait, then go together in one
  // statement and one commit: a round trip, a transaction and a wait for the disk shared by all.
  // Each caller returns once its own score's statement has committed (or failed).
  PendingScore mine;
  mine.game = &game;
  mine.type = &type;
  mine.score = &s;
  mine.within = within;
  mine.ranked = rank != nullptr;
  mine.deadline = CallDeadline();
  std::unique_lock<std::mutex> lock(mPendingMutex);
  mPending.push_back(&mine);
  while (!mine.done) {
    if (mWriting >= kGroupsAtOnce || mPending.empty()) {
      mPendingDone.wait(lock);
      continue;
    }
    std::vector<PendingScore*> group = TakeGroup(&mPending);
    ++mWriting;
    lock.unlock();
    WriteScores(group);
    lock.lock();
    for (PendingScore* p : group) p->done = true;
    --mWriting;
    mPendingDone.notify_all();
  }
  if (rank != nullptr) *rank = mine.rank;
  if (mine.result == AddResult::kError) *error = mine.error;
  return mine.result;
}

void PostgresStore::AddRankedScores(std::vector<GroupedScore>* group) {
  std::vector<PendingScore> pending(group->size());
  std::vector<PendingScore*> waiting;
  StoreClock::time_point deadline = CallDeadline();
  for (size_t i = 0; i < group->size(); ++i) {
    GroupedScore& g = (*group)[i];
    pending[i].game = &g.game;
    pending[i].type = &g.type;
    pending[i].score = &g.score;
    pending[i].within = g.within;
    pending[i].ranked = true;
    pending[i].deadline = deadline;
    waiting.push_back(&pending[i]);
  }
  // Written by the caller's thread, in as few statements as the rule of one GUID of a game a
  // statement allows.
  while (!waiting.empty()) WriteScores(TakeGroup(&waiting));
  for (size_t i = 0; i < group->size(); ++i) {
    GroupedScore& g = (*group)[i];
    g.result = pending[i].result;
    g.error = pending[i].error;
    g.rank = g.result == AddResult::kStored ? pending[i].rank : 0;
    // Stored before: its rank is read on its own, as AddRankedScore reads it.
    if (g.result == AddResult::kAlreadyStored) g.rank = RankOf(g.game, g.score.guid, g.within);
  }
}

void PostgresStore::WriteScores(const std::vector<PendingScore*>& group) {
  StoreClock::time_point latest;
  std::vector<PendingScore*> live = ScoresInTime(group, &latest);
  if (live.empty()) return;
  {
    CallDeadlineScope deadline(latest);
    if (WriteGroup(live)) return;
  }
  // A group the database refused (a score a trigger or a constraint refuses): each on its own,
  // a group of one, so that one score fails alone. (The same statement as a group's: every
  // score's insert holds against a removal committing beside it in the one way.)
  for (PendingScore* p : live) {
    CallDeadlineScope deadline(p->deadline);
    WriteGroup({p});
  }
}

bool PostgresStore::WriteGroup(const std::vector<PendingScore*>& group) {
  std::vector<std::string> games, types, guids, names, accounts, datas, versions;
  std::vector<int64_t> scores, created, floors;
  std::vector<RankFloors::Floor> used;
  int within = 0;
  RankFloors::Clock::time_point now = RankFloors::Clock::now();
  for (const PendingScore* p : group) {
    const StoredScore& s = *p->score;
    games.push_back(ToUtf8(*p->game));
    types.push_back(ToUtf8(*p->type));
    guids.push_back(s.guid);
    names.push_back(ToUtf8(s.name));
    accounts.push_back(ToUtf8(s.account));
    scores.push_back(s.score);
    datas.push_back(ToUtf8(s.data));
    versions.push_back(ToUtf8(s.version));
    created.push_back(s.created);
    used.push_back(p->ranked ? mRankFloors.Find(*p->game, *p->type, p->within, now) : RankFloors::Floor());
    floors.push_back(used.back().score);
    if (p->ranked) within = std::max(within, p->within);
  }
  std::vector<std::string> params = {TextArray(games),  TextArray(types),    TextArray(guids),
                                     TextArray(names),  TextArray(accounts), NumberArray(scores),
                                     TextArray(datas),  TextArray(versions), NumberArray(created)};
  bool refused = false;
  // The scores whose floor turned out to predate a moderation: their places are counted after.
  std::vector<PendingScore*> unplaced;
  // Tried again on a new connection when the first was dead, as one score's insert is: a group
  // that did commit before its connection died finds its scores stored.
  Attempt(true, [&](Connection& c) {
    refused = false;
    unplaced.clear();
    for (PendingScore* p : group) {
      p->result = AddResult::kError;
      p->rank = 0;
      p->error = c.why();
    }
    if (c.db() == nullptr) return;
    std::vector<std::string> values = params;
    values.push_back(Number(VersionShard(c.db())));
    values.push_back(Number(within));
    values.push_back(NumberArray(floors));
    Result insert(c, kInsertScores, values, "add_scores");
    if (!insert.ok()) {
      // Refused by the database, on a connection still good: nothing of the group committed.
      // (A commit a synchronous standby did not confirm is not refused: its scores are not
      // answered as stored, now or by writing them again at once.)
      refused = insert.refused() && !c.broken();
      for (PendingScore* p : group) p->error = insert.Error();
      return;
    }
    // Each mode's rows read before the insert and the rows inserted, as the places count them;
    // each game's version as the statement read it.
    using Mode = std::pair<std::string, std::string>;
    std::map<Mode, std::vector<PlacedRow>> ahead, inserted;
    std::map<Mode, std::vector<size_t>> insertedBy;
    std::map<std::string, int64_t> gameVersions;
    std::map<std::pair<std::string, std::string>, size_t> byGuid;
    for (size_t i = 0; i < group.size(); ++i) byGuid[{games[i], guids[i]}] = i;
    // Scores inserted while a removal of their GUID committed, and taken out again (kind 3):
    // answered as removed, and not counted in the places of the others.
    std::set<size_t> undone;
    for (int row = 0; row < insert.rows(); ++row) {
      if (insert.Integer(row, 0) != 3) continue;
      auto found = byGuid.find({insert.Value(row, 4), insert.Value(row, 2)});
      if (found != byGuid.end()) undone.insert(found->second);
    }
    for (int row = 0; row < insert.rows(); ++row) {
      int64_t kind = insert.Integer(row, 0);
      Mode mode(insert.Value(row, 4), insert.Value(row, 5));
      PlacedRow placed{static_cast<int32_t>(insert.Integer(row, 3)), insert.Integer(row, 1)};
      if (kind == 2) {
        gameVersions[mode.first] = insert.Integer(row, 1);
      } else if (kind == 1) {
        ahead[mode].push_back(placed);
      } else if (kind == 0) {
        auto found = byGuid.find({mode.first, insert.Value(row, 2)});
        if (found == byGuid.end() || undone.count(found->second) > 0) continue;
        group[found->second]->result = AddResult::kStored;
        group[found->second]->error.clear();
        inserted[mode].push_back(placed);
        insertedBy[mode].push_back(found->second);
      }
    }
    // Each game's floors checked once against the version this statement read.
    std::map<std::string, const std::string*> gamesSeen;
    for (size_t i = 0; i < group.size(); ++i) gamesSeen.emplace(games[i], group[i]->game);
    for (const auto& game : gamesSeen) mRankFloors.Moderated(*game.second, gameVersions[game.first]);
    for (auto& mode : inserted) {
      std::vector<int> places = PlacesOfInserted(ahead[mode.first], mode.second, within);
      const std::vector<size_t>& owners = insertedBy[mode.first];
      for (size_t k = 0; k < places.size(); ++k) {
        size_t i = owners[k];
        PendingScore* p = group[i];
        if (!p->ranked) continue;
        if (p->score->score > used[i].score) {
          p->rank = places[k] <= p->within ? places[k] : 0;
        } else if (used[i].gameVersion != gameVersions[games[i]]) {
          unplaced.push_back(p);
        }
      }
      // A read that reached the last place asked for found that place's score: a floor.
      const std::vector<PlacedRow>& read = ahead[mode.first];
      if (within > 0 && read.size() == static_cast<size_t>(within)) {
        size_t i = owners.front();
        mRankFloors.Learn(*group[i]->game, *group[i]->type, within, read.back().score, gameVersions[games[i]], now);
      }
    }
    for (size_t i = 0; i < group.size(); ++i) {
      PendingScore* p = group[i];
      if (p->result == AddResult::kStored) continue;
      p->error.clear();
      p->result = undone.count(i) > 0 ? AddResult::kRemoved : NotInserted(c, *p->game, *p->score, &p->error);
    }
  });
  // Stored; its place, which a removal may have raised, is read now (0 when it cannot be: the
  // score is stored all the same).
  for (PendingScore* p : unplaced) p->rank = std::max(0, RankOf(*p->game, p->score->guid, p->within));
  return !refused;
}

namespace {

// A list, read on a leased connection: false with *error set on a failure.
bool ReadList(PostgresStore::Connection& c, const std::string& game, const std::string* type, int64_t since,
              int offset, int limit, std::vector<StoredScore>* scores, std::string* error) {
  std::string sql = std::string("SELECT ") + kScoreColumns + " FROM scores WHERE game = $1 AND created >= $2" +
                    (type == nullptr ? "" : " AND type = $5") + " ORDER BY score DESC, id ASC LIMIT $3 OFFSET $4";
  std::vector<std::string> params = {ToUtf8(game), Number(since), Number(limit), Number(offset)};
  if (type != nullptr) params.push_back(ToUtf8(*type));
  Result query(c, sql.c_str(), params, type == nullptr ? "list_all" : "list_mode");
  if (!query.ok()) {
    *error = query.Error();
    return false;
  }
  scores->clear();
  for (int i = 0; i < query.rows(); ++i) scores->push_back(query.Score(i));
  return true;
}

}  // namespace

bool PostgresStore::List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                         std::vector<StoredScore>* scores, std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    ok = ReadList(c, game, type, since, offset, limit, scores, error);
  });
  return ok;
}

namespace {

// A mode's list version: its counts' sum, and the game's count, as one text.
// The counts, and the server they were read on (when it started): after a failover, a list
// kept from the old primary may hold a score whose commit no standby confirmed, and the new
// primary's counts may come to the same numbers with other scores. A list kept from one server is
// never taken as current on another.
const char kListVersion[] =
    "SELECT COALESCE((SELECT SUM(n) FROM list_versions WHERE game = $1 AND type = $2), 0) || ':' || "
    "COALESCE((SELECT n FROM game_versions WHERE game = $1), 0) || '@' || "
    "extract(epoch FROM pg_postmaster_start_time())";

}  // namespace

bool PostgresStore::ListVersion(const std::string& game, const std::string& type, std::string* version,
                                std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    Result query(c, kListVersion, {ToUtf8(game), ToUtf8(type)}, "list_version");
    ok = query.ok() && query.rows() == 1;
    if (!ok) {
      *error = query.Error();
      return;
    }
    *version = query.Value(0, 0);
  });
  return ok;
}

bool PostgresStore::VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                                    std::vector<StoredScore>* scores, std::string* version, std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    // The version first, then the list in a later snapshot on the same server: the list holds at
    // least every write the version counts.
    Result versions(c, kListVersion, {ToUtf8(game), ToUtf8(type)}, "list_version");
    if (!versions.ok() || versions.rows() != 1) {
      *error = versions.Error();
      return;
    }
    ok = ReadList(c, game, &type, since, 0, limit, scores, error);
    if (ok) *version = versions.Value(0, 0);
  });
  return ok;
}

bool PostgresStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count,
                          std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    std::vector<std::string> params = {ToUtf8(game), Number(since)};
    if (type != nullptr) params.push_back(ToUtf8(*type));
    Result query(c,
                 type == nullptr ? "SELECT COUNT(*) FROM scores WHERE game = $1 AND created >= $2"
                                 : "SELECT COUNT(*) FROM scores WHERE game = $1 AND created >= $2 AND type = $3",
                 params);
    ok = query.ok();
    if (!ok) {
      *error = query.Error();
      return;
    }
    *count = query.Integer(0, 0);
  });
  return ok;
}

bool PostgresStore::Modes(const std::string& game, std::vector<std::string>* modes, std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    Result query(c, "SELECT DISTINCT type FROM scores WHERE game = $1 ORDER BY type", {ToUtf8(game)});
    ok = query.ok();
    if (!ok) {
      *error = query.Error();
      return;
    }
    modes->clear();
    for (int i = 0; i < query.rows(); ++i) modes->push_back(query.Text(i, 0));
  });
  return ok;
}

bool PostgresStore::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    Result query(c,
                 "SELECT type, COUNT(*), COUNT(*) FILTER (WHERE account <> ''), MIN(created) FROM scores WHERE game = $1 "
                 "GROUP BY type ORDER BY type",
                 {ToUtf8(game)});
    ok = query.ok();
    if (!ok) {
      *error = query.Error();
      return;
    }
    sizes->clear();
    for (int i = 0; i < query.rows(); ++i) sizes->push_back({query.Text(i, 0), query.Integer(i, 1), query.Integer(i, 2), query.Integer(i, 3)});
  });
  return ok;
}

int PostgresStore::RankOf(const std::string& game, const std::string& guid, int within) {
  int rank = -1;
  Attempt(true, [&](Connection& c) {
    rank = -1;
    if (c.db() == nullptr) return;
    // One statement, one round trip: the score's row, then the scores above it and the equal ones
    // stored earlier, the count stopped at `within`. No row: not stored.
    Result ahead(c, kRankOf.c_str(), {ToUtf8(game), guid, Number(within)}, "rank_of");
    if (!ahead.ok()) return;
    if (ahead.rows() == 0) {
      rank = 0;
      return;
    }
    int64_t place = 1 + ahead.Integer(0, 0);
    rank = place > within ? 0 : static_cast<int>(place);
  });
  return rank;
}

int64_t PostgresStore::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                               const std::string& account, int64_t within) {
  if (account.empty()) return 0;  // an anonymous score is no account's
  int64_t place = -1;
  Attempt(true, [&](Connection& c) {
    place = -1;
    if (c.db() == nullptr) return;
    Result best(c,
                "SELECT score, id FROM scores WHERE game = $1 AND account = $2 AND type = $3 AND created >= $4 "
                "ORDER BY score DESC, id ASC LIMIT 1",
                {ToUtf8(game), ToUtf8(account), ToUtf8(type), Number(since)});
    if (!best.ok()) return;
    if (best.rows() == 0) {
      place = 0;
      return;
    }
    // The scores ahead of it in the list, the count stopped at `within`.
    Result ahead(c,
                 "SELECT COUNT(*) FROM (SELECT 1 FROM scores WHERE game = $1 AND type = $2 AND created >= $3 "
                 "AND (score > $4 OR (score = $4 AND id < $5)) LIMIT $6) AS ahead",
                 {ToUtf8(game), ToUtf8(type), Number(since), best.Value(0, 0), best.Value(0, 1), Number(within)});
    if (!ahead.ok()) return;
    int64_t found = 1 + ahead.Integer(0, 0);
    place = found > within ? 0 : found;
  });
  return place;
}

int PostgresStore::Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
                           std::string* hash, int* iterations, std::string* error) {
  int found = -1;
  Attempt(true, [&](Connection& c) {
    found = -1;
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    // The name's row, then the account it is: itself, or the one it is kept for.
    Result query(c,
                 "SELECT a.name, encode(a.salt, 'hex'), encode(a.hash, 'hex'), a.iterations FROM accounts AS n "
                 "JOIN accounts AS a ON a.game = n.game AND a.held_for = '' "
                 "AND a.name = CASE n.held_for WHEN '' THEN n.name ELSE n.held_for END "
                 "WHERE n.game = $1 AND n.name = $2",
                 {ToUtf8(game), ToUtf8(name)}, "account");
    if (!query.ok()) {
      *error = query.Error();
      return;
    }
    if (query.rows() == 0) {
      found = 0;
      return;
    }
    *current = query.Text(0, 0);
    *salt = Unhex(query.Value(0, 1));
    *hash = Unhex(query.Value(0, 2));
    *iterations = static_cast<int>(query.Integer(0, 3));
    found = 1;
  });
  return found;
}

AddResult PostgresStore::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                    const std::string& hash, int iterations, std::string* error) {
  AddResult result = AddResult::kError;
  // Tried again when the first connection was dead: a claim that did commit is then found made,
  // and the player is asked to send again, when the password is checked against it.
  Attempt(true, [&](Connection& c) {
    result = AddResult::kError;
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    // The name is claimed by whichever insert commits first; the other gets no row back.
    Result insert(c,
                  "INSERT INTO accounts (game, name, salt, hash, iterations) "
                  "VALUES ($1, $2, decode($3, 'hex'), decode($4, 'hex'), $5) ON CONFLICT (game, name) DO NOTHING "
                  "RETURNING 1",
                  {ToUtf8(game), ToUtf8(name), Hex(salt), Hex(hash), Number(iterations)});
    if (!insert.ok()) {
      *error = insert.Error();
      return;
    }
    result = insert.rows() == 1 ? AddResult::kStored : AddResult::kAlreadyStored;
  });
  return result;
}

namespace {

// Runs `body` inside a transaction on the connection: committed when it returns true, else
// rolled back (when the connection is given back). False with *error set on a failure.
bool InTransaction(PostgresStore::Connection& c, std::string* error, const std::function<bool()>& body) {
  if (c.db() == nullptr) {
    *error = c.why();
    return false;
  }
  error->clear();
  Result begin(c, "BEGIN");
  if (!begin.ok()) {
    *error = begin.Error();
    return false;
  }
  if (!body()) {
    if (error->empty()) *error = "not done";
    return false;
  }
  Result commit(c, "COMMIT");
  if (!commit.ok()) *error = commit.Error();
  return commit.ok();
}

// Records a moderation action: its id, or -1 (*error set). Every action is recorded in the
// transaction of what it changes, so the game's lists get a new version here.
int64_t Record(PostgresStore::Connection& c, const std::string& game, const char* action, const std::string& subject,
               const std::string& reason, std::string* error) {
  Result record(c,
                "WITH bumped AS (INSERT INTO game_versions (game, n) VALUES ($2, 1) "
                "ON CONFLICT (game) DO UPDATE SET n = game_versions.n + 1) "
                "INSERT INTO moderation (at, game, action, subject, reason) VALUES ($1, $2, $3, $4, $5) RETURNING id",
                {Number(std::time(nullptr)), ToUtf8(game), action, ToUtf8(subject), ToUtf8(reason)});
  if (!record.ok() || record.rows() != 1) {
    *error = record.Error();
    return -1;
  }
  return record.Integer(0, 0);
}

// Records a removal action and moves the scores `condition` names ($3 its value, when given) to
// the record of removals under it, in one statement: how many, or -1.
int64_t RemoveAs(PostgresStore::Connection& c, const std::string& game, const char* action, const std::string& subject,
                 const char* condition, const std::string* value, const std::string& reason, int64_t* id,
                 std::string* error) {
  *id = Record(c, game, action, subject, reason, error);
  if (*id < 0) return -1;
  std::string sql = std::string("WITH gone AS (DELETE FROM scores WHERE game = $1 AND ") + condition +
                    " RETURNING *), kept AS (INSERT INTO removals (removed, reason, game, type, guid, name, account, "
                    "score, created, data, version, action) SELECT m.at, m.reason, g.game, g.type, g.guid, g.name, "
                    "g.account, g.score, g.created, g.data, g.version, m.id FROM gone AS g, moderation AS m "
                    "WHERE m.id = $2 RETURNING 1) "
                    "UPDATE moderation SET scores = (SELECT COUNT(*) FROM kept) WHERE id = $2 RETURNING scores";
  std::vector<std::string> params = {ToUtf8(game), Number(*id)};
  if (value != nullptr) params.push_back(ToUtf8(*value));
  Result moved(c, sql.c_str(), params);
  if (!moved.ok() || moved.rows() != 1) {
    *error = moved.Error();
    return -1;
  }
  return moved.Integer(0, 0);
}

}  // namespace

// None of the moderation writes is tried again on a new connection: one that committed before
// its connection died would be done twice, or say it found nothing to do.

int PostgresStore::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                          StoredScore* removed, std::string* error) {
  int outcome = -1;
  Attempt(false, [&](Connection& c) {
    bool done = InTransaction(c, error, [&] {
      int64_t id = 0;
      int64_t n = RemoveAs(c, game, "remove", guid, "guid = $3", &guid, reason, &id, error);
      if (n <= 0) {
        outcome = static_cast<int>(n);
        return false;  // nothing to remove: nothing recorded either
      }
      Result find(c, (std::string("SELECT ") + kScoreColumns + " FROM removals WHERE action = $1").c_str(), {Number(id)});
      if (!find.ok() || find.rows() != 1) {
        *error = find.Error();
        return false;
      }
      *removed = find.Score(0);
      return true;
    });
    if (done) outcome = 1;
  });
  if (outcome == 0) error->clear();
  return outcome;
}

int64_t PostgresStore::RemoveAccountScores(const std::string& game, const std::string& account,
                                           const std::string& reason, int64_t* action, std::string* error) {
  int64_t n = -1;
  Attempt(false, [&](Connection& c) {
    if (!InTransaction(c, error, [&] {
          n = RemoveAs(c, game, "remove-account", account, "account = $3", &account, reason, action, error);
          return n >= 0;
        })) {
      n = -1;
    }
  });
  return n;
}

int64_t PostgresStore::ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                                   int64_t* action, std::string* error) {
  int64_t n = -1;
  Attempt(false, [&](Connection& c) {
    if (!InTransaction(c, error, [&] {
          n = RemoveAs(c, game, "reset", type != nullptr ? *type : "", type != nullptr ? "type = $3" : "true", type,
                       reason, action, error);
          return n >= 0;
        })) {
      n = -1;
    }
  });
  return n;
}

bool PostgresStore::Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions,
                             std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    Result query(c,
                 "SELECT id, at, action, subject, reason, scores, undone FROM moderation WHERE game = $1 "
                 "AND action IN ('remove', 'remove-account', 'reset') ORDER BY id DESC LIMIT $2",
                 {ToUtf8(game), Number(limit)});
    ok = query.ok();
    if (!ok) {
      *error = query.Error();
      return;
    }
    actions->clear();
    for (int i = 0; i < query.rows(); ++i) {
      actions->push_back({query.Integer(i, 0), query.Integer(i, 1), query.Text(i, 2), query.Text(i, 3),
                          query.Text(i, 4), query.Integer(i, 5), query.Integer(i, 6)});
    }
  });
  return ok;
}

int64_t PostgresStore::Restore(const std::string& game, int64_t removal, const std::string& reason,
                               std::string* error) {
  int64_t restored = -1;
  Attempt(false, [&](Connection& c) {
    bool done = InTransaction(c, error, [&] {
      Result undo(c,
                  "UPDATE moderation SET undone = $1 WHERE id = $2 AND game = $3 AND undone = 0 "
                  "AND action IN ('remove', 'remove-account', 'reset') RETURNING id",
                  {Number(std::time(nullptr)), Number(removal), ToUtf8(game)});
      if (!undo.ok()) {
        *error = undo.Error();
        return false;
      }
      if (undo.rows() == 0) {
        restored = 0;
        return true;
      }
      // Back in the order they were stored, and out of the record of removals.
      Result back(c,
                  "WITH gone AS (DELETE FROM removals WHERE action = $1 RETURNING *) "
                  "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                  "SELECT game, type, guid, name, account, score, data, version, created FROM gone ORDER BY id "
                  "ON CONFLICT (game, guid) DO NOTHING",
                  {Number(removal)});
      if (!back.ok()) {
        *error = back.Error();
        return false;
      }
      restored = back.Affected();
      return Record(c, game, "restore", std::to_string(removal), reason, error) > 0;
    });
    if (!done) restored = -1;
  });
  return restored;
}

int PostgresStore::SetBanned(const std::string& game, const std::string& account, bool banned,
                             const std::string& reason, std::string* error) {
  int result = -1;
  Attempt(false, [&](Connection& c) {
    bool done = InTransaction(c, error, [&] {
      Result change(c,
                    banned ? "INSERT INTO bans (game, account, since, reason) VALUES ($1, $2, $3, $4) "
                             "ON CONFLICT (game, account) DO NOTHING RETURNING 1"
                           : "DELETE FROM bans WHERE game = $1 AND account = $2 RETURNING 1",
                    banned ? std::vector<std::string>{ToUtf8(game), ToUtf8(account), Number(std::time(nullptr)),
                                                      ToUtf8(reason)}
                           : std::vector<std::string>{ToUtf8(game), ToUtf8(account)});
      if (!change.ok()) {
        *error = change.Error();
        return false;
      }
      result = change.rows() > 0 ? 1 : 0;
      return result == 0 || Record(c, game, banned ? "ban" : "unban", account, reason, error) > 0;
    });
    if (!done) result = -1;
  });
  return result;
}

int PostgresStore::Banned(const std::string& game, const std::string& account, std::string* error) {
  int banned = -1;
  Attempt(true, [&](Connection& c) {
    banned = -1;
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    Result query(c, "SELECT 1 FROM bans WHERE game = $1 AND account = $2", {ToUtf8(game), ToUtf8(account)}, "banned");
    if (query.ok()) {
      banned = query.rows() > 0 ? 1 : 0;
    } else {
      *error = query.Error();
    }
  });
  return banned;
}

int PostgresStore::RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                                 const std::string& reason, std::string* error) {
  int result = -1;
  Attempt(false, [&](Connection& c) {
    bool done = InTransaction(c, error, [&] {
      std::vector<std::string> params = {ToUtf8(game), ToUtf8(from), ToUtf8(to)};
      // The account's row is locked first, so two renames of it cannot both go ahead. The new
      // name is taken by an account (held_for '') or by a name kept for another account.
      Result found(c,
                   "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM accounts WHERE game = $1 AND name = $2 "
                   "AND held_for = '' FOR UPDATE) AS a), "
                   "(SELECT COUNT(*) FROM accounts WHERE game = $1 AND name = $3 AND held_for <> $2)",
                   params);
      if (!found.ok()) {
        *error = found.Error();
        return false;
      }
      if (found.Integer(0, 0) == 0 || found.Integer(0, 1) > 0) {
        result = found.Integer(0, 0) == 0 ? 0 : 2;
        return true;
      }
      // In order: a name kept for the account and now taken again is its own once more; the
      // account and the names kept for it go to the new name; the old name is kept for it (no
      // password of its own: the account's is checked), under the accounts' key, so that a claim
      // of it waits for this transaction and then finds it taken; what was sent with the account
      // and what was removed of that, and its ban, follow.
      const char* const kRenames[] = {
          "DELETE FROM accounts WHERE game = $1 AND name = $3 AND held_for = $2",
          "UPDATE accounts SET name = $3 WHERE game = $1 AND name = $2 AND held_for = ''",
          "UPDATE accounts SET held_for = $3 WHERE game = $1 AND held_for = $2",
          "INSERT INTO accounts (game, name, salt, hash, iterations, held_for) VALUES ($1, $2, '', '', 0, $3)",
          "UPDATE scores SET account = $3, name = $3 WHERE game = $1 AND account = $2",
          "UPDATE removals SET account = $3, name = $3 WHERE game = $1 AND account = $2",
          "UPDATE bans SET account = $3 WHERE game = $1 AND account = $2"};
      for (const char* sql : kRenames) {
        Result rename(c, sql, params);
        if (!rename.ok()) {
          // A claim of the new name that committed meanwhile.
          *error = rename.Error();
          return false;
        }
      }
      result = 1;
      return Record(c, game, "rename", from + " -> " + to, reason, error) > 0;
    });
    if (!done) result = -1;
  });
  return result;
}

int PostgresStore::SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                               const std::string& hash, int iterations, const std::string& reason,
                               std::string* error) {
  int result = -1;
  Attempt(false, [&](Connection& c) {
    bool done = InTransaction(c, error, [&] {
      Result change(c,
                    "UPDATE accounts SET salt = decode($3, 'hex'), hash = decode($4, 'hex'), iterations = $5 "
                    "WHERE game = $1 AND name = $2 AND held_for = '' RETURNING 1",
                    {ToUtf8(game), ToUtf8(account), Hex(salt), Hex(hash), Number(iterations)});
      if (!change.ok()) {
        *error = change.Error();
        return false;
      }
      result = change.rows() > 0 ? 1 : 0;
      return result == 0 || Record(c, game, "set-password", account, reason, error) > 0;
    });
    if (!done) result = -1;
  });
  return result;
}

int PostgresStore::Export(const std::string& game, const std::string* type, const ExportRow& row, std::string* error) {
  const int kPage = 2000;
  int outcome = -1;
  // Not tried again: rows handed on before the connection died would be handed on twice.
  Attempt(false, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    // Every page of the export reads the snapshot its transaction's first statement took.
    Result begin(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!begin.ok()) {
      *error = begin.Error();
      return;
    }
    std::vector<std::string> modes;
    if (type != nullptr) {
      modes.push_back(ToUtf8(*type));
    } else {
      Result query(c, "SELECT DISTINCT type FROM scores WHERE game = $1 ORDER BY type", {ToUtf8(game)});
      if (!query.ok()) {
        *error = query.Error();
        return;
      }
      for (int i = 0; i < query.rows(); ++i) modes.push_back(query.Value(i, 0));
    }
    outcome = 1;
    for (size_t m = 0; outcome == 1 && m < modes.size(); ++m) {
      // The cursor: the last score, time and id read. A page takes the rest of the cursor's
      // score first, then the lower scores.
      bool started = false;
      std::string score, created, id;
      for (bool more = true; outcome == 1 && more;) {
        int read = 0;
        for (int part = started ? 0 : 1; outcome == 1 && part < 2 && read < kPage; ++part) {
          std::string sql = std::string("SELECT ") + kScoreColumns +
                            ", id FROM scores WHERE game = $1 AND type = $2 AND " +
                            (part == 0 ? "score = $4 AND (created, id) > ($5, $6) ORDER BY created, id LIMIT $3"
                                       : started ? "score < $4 ORDER BY score DESC, created, id LIMIT $3"
                                                 : "true ORDER BY score DESC, created, id LIMIT $3");
          std::vector<std::string> params = {ToUtf8(game), modes[m], Number(kPage - read)};
          if (started) params.push_back(score);
          if (part == 0) params.insert(params.end(), {created, id});
          Result page(c, sql.c_str(), params);
          if (!page.ok()) {
            *error = page.Error();
            outcome = -1;
            break;
          }
          for (int i = 0; outcome == 1 && i < page.rows(); ++i) {
            score = page.Value(i, 2);
            created = page.Value(i, 6);
            id = page.Value(i, 8);
            started = true;
            ++read;
            if (!row(page.Score(i))) outcome = 0;
          }
        }
        more = read == kPage;
      }
    }
    Result end(c, "COMMIT");
  });
  return outcome;
}

int PostgresStore::SchemaVersion() {
  int version = -1;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) return;
    Result recorded(c, "SELECT value FROM service WHERE key = 'schema'");
    version = recorded.ok() && recorded.rows() == 1 ? std::atoi(recorded.Value(0, 0)) : -1;
  });
  return version;
}

// An upsert of one row, committed as a score is, with the session's synchronous_commit: where
// the server waits for a synchronous standby, so does this.
bool PostgresStore::CheckWrite(std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    Result checked(c, "INSERT INTO service (key, value) VALUES ('checked', $1) "
                      "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                   {Number(std::time(nullptr))}, "check_write");
    ok = checked.ok();
    if (!ok) *error = checked.Error();
  });
  return ok;
}

// The log position as bytes from its start (an LSN less '0/0' is a number of bytes).
bool PostgresStore::Replication(ReplicationState* state, std::string* error) {
  bool ok = false;
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    Result read(c,
                "SELECT pg_is_in_recovery(), (CASE WHEN pg_is_in_recovery() "
                "THEN COALESCE(pg_last_wal_replay_lsn(), '0/0') ELSE pg_current_wal_lsn() END - '0/0')::text, "
                "COALESCE((SELECT value FROM service WHERE key = 'identity'), '')",
                {}, "replication");
    ok = read.ok() && read.rows() == 1;
    if (!ok) {
      *error = read.Error();
      return;
    }
    state->standby = std::strcmp(read.Value(0, 0), "t") == 0;
    state->position = std::strtoull(read.Value(0, 1), nullptr, 10);
    state->identity = read.Value(0, 2);
  });
  return ok;
}

void PostgresStore::DropConnections() {
  std::vector<PGconn*> closing;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    closing.swap(mIdle);
    mOpen -= closing.size();
    mReturned.notify_all();
  }
  for (PGconn* c : closing) Close(c);
}

int64_t PostgresStore::ReserveEvent(const std::string& key, int perMinute, int64_t now, std::string* error) {
  int64_t id = -1;
  // Not tried again: the count may have been taken before the connection died.
  Attempt(false, [&](Connection& c) {
    if (c.db() == nullptr) {
      *error = c.why();
      return;
    }
    // The lock is taken in a statement of its own, before the one that counts: a statement sees
    // the rows committed when it starts, and only after the lock are all the key's rows in.
    // A count lost in a crash costs nothing, so the commit does not wait for the disk.
    Result begin(c, "BEGIN");
    if (!begin.ok()) {
      *error = begin.Error();
      return;
    }
    Result lock(c, "SELECT pg_advisory_xact_lock(hashtextextended($1, 7405390121)), "
                   "set_config('synchronous_commit', 'off', true)",
                {ToUtf8(key)});
    if (!lock.ok()) {
      *error = lock.Error();
      return;
    }
    Result counted(c,
                   "WITH aged AS (DELETE FROM limit_events WHERE key = $1 AND at <= $2 - 60) "
                   "INSERT INTO limit_events (key, at) SELECT $1, $2 "
                   "WHERE (SELECT COUNT(*) FROM limit_events WHERE key = $1 AND at > $2 - 60) < $3 RETURNING id",
                   {ToUtf8(key), Number(now), Number(perMinute)});
    if (!counted.ok()) {
      *error = counted.Error();
      return;
    }
    Result commit(c, "COMMIT");
    if (!commit.ok()) {
      *error = commit.Error();
      return;
    }
    id = counted.rows() == 1 ? counted.Integer(0, 0) : 0;
  });
  return id;
}

void PostgresStore::ReleaseEvent(int64_t id) {
  Attempt(true, [&](Connection& c) {
    if (c.db() == nullptr) return;
    Result gone(c, "DELETE FROM limit_events WHERE id = $1", {Number(id)});
  });
}

}  // namespace hiscore
