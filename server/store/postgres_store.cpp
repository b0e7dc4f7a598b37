// PostgreSQL storage through libpq. Every statement takes its values as parameters. The game's
// texts are stored in their UTF-8 form (latin1.h), so a database in UTF-8 accepts every name a
// game can send, and reads give back the same bytes.
#include "postgres_store.h"

#include "latin1.h"

#include <cstdlib>
#include <ctime>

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
};
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == kSchemaVersion, "one step per schema version");

const char kScoreColumns[] = "name, account, score, data, version, guid, created, type";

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

// One statement's result, cleared when it goes out of scope.
class Result {
 public:
  Result(PGconn* db, const char* sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    mResult = PQexecParams(db, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    mDb = db;
  }
  ~Result() { PQclear(mResult); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool ok() const {
    ExecStatusType s = PQresultStatus(mResult);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  int rows() const { return PQntuples(mResult); }
  const char* Value(int row, int column) const { return PQgetvalue(mResult, row, column); }
  std::string Text(int row, int column) const { return FromUtf8(Value(row, column)); }
  int64_t Integer(int row, int column) const { return std::strtoll(Value(row, column), nullptr, 10); }
  // "duplicate key value violates ... (23505)": the server's text and its SQLSTATE, for the log.
  std::string Error() const {
    const char* state = PQresultErrorField(mResult, PG_DIAG_SQLSTATE);
    const char* text = PQresultErrorField(mResult, PG_DIAG_MESSAGE_PRIMARY);
    std::string why = text ? text : PQerrorMessage(mDb);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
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
};

std::string Number(int64_t n) { return std::to_string(n); }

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
    if (!ok) *why = PQresultErrorMessage(made);
    PQclear(made);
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

PGconn* Connect(const std::string& uri, std::string* why) {
  PGconn* db = PQconnectdb(uri.c_str());
  if (db == nullptr || PQstatus(db) != CONNECTION_OK) {
    *why = db ? PQerrorMessage(db) : "out of memory";
    while (!why->empty() && why->back() == '\n') why->pop_back();
    PQfinish(db);
    return nullptr;
  }
  PQsetClientEncoding(db, "UTF8");
  // The server's notices ("relation already exists, skipping") are not for the service's log.
  PQsetNoticeProcessor(db, [](void*, const char*) {}, nullptr);
  return db;
}

}  // namespace

// A connection for the length of one operation, given back when it goes out of scope.
class PostgresStore::Connection {
 public:
  explicit Connection(PostgresStore* store) : mStore(store), mDb(store->Lease(&mWhy)) {}
  ~Connection() {
    if (mDb != nullptr) mStore->Return(mDb);
  }
  PGconn* db() const { return mDb; }
  const std::string& why() const { return mWhy; }

 private:
  PostgresStore* mStore;
  std::string mWhy;
  PGconn* mDb;
};

std::unique_ptr<Store> PostgresStore::Open(const std::string& uri, std::string* why, bool* created) {
  std::unique_ptr<PostgresStore> store(new PostgresStore());
  store->mUri = uri;
  PGconn* db = Connect(uri, why);
  if (db == nullptr) return nullptr;
  store->mOpen = 1;
  bool migrated = Migrate(db, created, why);
  store->Return(db);
  if (!migrated) return nullptr;
  return store;
}

PostgresStore::~PostgresStore() {
  for (PGconn* db : mIdle) PQfinish(db);
}

PGconn* PostgresStore::Lease(std::string* why) {
  std::unique_lock<std::mutex> lock(mMutex);
  mReturned.wait(lock, [this] { return !mIdle.empty() || mOpen < kMaxConnections; });
  if (!mIdle.empty()) {
    PGconn* db = mIdle.back();
    mIdle.pop_back();
    lock.unlock();
    // The server went away and came back (a restart, a failover): connect again.
    if (PQstatus(db) != CONNECTION_OK) PQreset(db);
    return db;
  }
  ++mOpen;
  lock.unlock();
  PGconn* db = Connect(mUri, why);
  if (db == nullptr) {
    std::lock_guard<std::mutex> relock(mMutex);
    --mOpen;
    mReturned.notify_one();
  }
  return db;
}

void PostgresStore::Return(PGconn* db) {
  // A connection left inside a transaction by a failed statement is rolled back first.
  if (PQtransactionStatus(db) != PQTRANS_IDLE) PQclear(PQexec(db, "ROLLBACK"));
  std::lock_guard<std::mutex> lock(mMutex);
  mIdle.push_back(db);
  mReturned.notify_one();
}

AddResult PostgresStore::AddScore(const std::string& game, const std::string& type, const StoredScore& s,
                                  std::string* error) {
  Connection c(this);
  if (c.db() == nullptr) {
    *error = c.why();
    return AddResult::kError;
  }
  // Insert or nothing: of two processes storing the same GUID at once, one inserts and the other
  // finds the row the first committed.
  Result insert(c.db(),
                "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                "SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9 "
                "WHERE NOT EXISTS (SELECT 1 FROM removals WHERE game = $1 AND guid = $3) "
                "ON CONFLICT (game, guid) DO NOTHING RETURNING id",
                {ToUtf8(game), ToUtf8(type), s.guid, ToUtf8(s.name), ToUtf8(s.account), Number(s.score),
                 ToUtf8(s.data), ToUtf8(s.version), Number(s.created)});
  if (!insert.ok()) {
    *error = insert.Error();
    return AddResult::kError;
  }
  if (insert.rows() == 1) return AddResult::kStored;
  Result existing(c.db(), "SELECT score FROM scores WHERE game = $1 AND guid = $2", {ToUtf8(game), s.guid});
  if (!existing.ok()) {
    *error = existing.Error();
    return AddResult::kError;
  }
  if (existing.rows() == 0) {
    // Not inserted and not there: taken off by a moderator (or removed just now).
    return AddResult::kRemoved;
  }
  return existing.Integer(0, 0) == s.score ? AddResult::kAlreadyStored : AddResult::kConflict;
}

bool PostgresStore::List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                         std::vector<StoredScore>* scores, std::string* error) {
  Connection c(this);
  if (c.db() == nullptr) {
    *error = c.why();
    return false;
  }
  std::string sql = std::string("SELECT ") + kScoreColumns + " FROM scores WHERE game = $1 AND created >= $2" +
                    (type == nullptr ? "" : " AND type = $5") + " ORDER BY score DESC, id ASC LIMIT $3 OFFSET $4";
  std::vector<std::string> params = {ToUtf8(game), Number(since), Number(limit), Number(offset)};
  if (type != nullptr) params.push_back(ToUtf8(*type));
  Result query(c.db(), sql.c_str(), params);
  if (!query.ok()) {
    *error = query.Error();
    return false;
  }
  scores->clear();
  for (int i = 0; i < query.rows(); ++i) scores->push_back(query.Score(i));
  return true;
}

bool PostgresStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count,
                          std::string* error) {
  Connection c(this);
  if (c.db() == nullptr) {
    *error = c.why();
    return false;
  }
  std::vector<std::string> params = {ToUtf8(game), Number(since)};
  if (type != nullptr) params.push_back(ToUtf8(*type));
  Result query(c.db(),
               type == nullptr ? "SELECT COUNT(*) FROM scores WHERE game = $1 AND created >= $2"
                            : "SELECT COUNT(*) FROM scores WHERE game = $1 AND created >= $2 AND type = $3",
               params);
  if (!query.ok()) {
    *error = query.Error();
    return false;
  }
  *count = query.Integer(0, 0);
  return true;
}

bool PostgresStore::Modes(const std::string& game, std::vector<std::string>* modes, std::string* error) {
  Connection c(this);
  if (c.db() == nullptr) {
    *error = c.why();
    return false;
  }
  Result query(c.db(), "SELECT DISTINCT type FROM scores WHERE game = $1 ORDER BY type", {ToUtf8(game)});
  if (!query.ok()) {
    *error = query.Error();
    return false;
  }
  modes->clear();
  for (int i = 0; i < query.rows(); ++i) modes->push_back(query.Text(i, 0));
  return true;
}

int PostgresStore::RankOf(const std::string& game, const std::string& guid, int within) {
  Connection c(this);
  if (c.db() == nullptr) return -1;
  Result find(c.db(), "SELECT type, score, id FROM scores WHERE game = $1 AND guid = $2", {ToUtf8(game), guid});
  if (!find.ok()) return -1;
  if (find.rows() == 0) return 0;
  // The scores above and the equal ones stored earlier, the count stopped at `within`.
  Result ahead(c.db(),
               "SELECT COUNT(*) FROM (SELECT 1 FROM scores WHERE game = $1 AND type = $2 "
               "AND (score > $3 OR (score = $3 AND id < $4)) LIMIT $5) AS ahead",
               {ToUtf8(game), find.Value(0, 0), find.Value(0, 1), find.Value(0, 2), Number(within)});
  if (!ahead.ok()) return -1;
  int64_t rank = 1 + ahead.Integer(0, 0);
  return rank > within ? 0 : static_cast<int>(rank);
}

int PostgresStore::Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash,
                           int* iterations) {
  Connection c(this);
  if (c.db() == nullptr) return -1;
  Result query(c.db(),
               "SELECT encode(salt, 'hex'), encode(hash, 'hex'), iterations FROM accounts WHERE game = $1 AND name = $2",
               {ToUtf8(game), ToUtf8(name)});
  if (!query.ok()) return -1;
  if (query.rows() == 0) return 0;
  *salt = Unhex(query.Value(0, 0));
  *hash = Unhex(query.Value(0, 1));
  *iterations = static_cast<int>(query.Integer(0, 2));
  return 1;
}

AddResult PostgresStore::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                    const std::string& hash, int iterations, std::string* error) {
  Connection c(this);
  if (c.db() == nullptr) {
    *error = c.why();
    return AddResult::kError;
  }
  // The name is claimed by whichever insert commits first; the other gets no row back.
  Result insert(c.db(),
                "INSERT INTO accounts (game, name, salt, hash, iterations) "
                "VALUES ($1, $2, decode($3, 'hex'), decode($4, 'hex'), $5) ON CONFLICT (game, name) DO NOTHING "
                "RETURNING 1",
                {ToUtf8(game), ToUtf8(name), Hex(salt), Hex(hash), Number(iterations)});
  if (!insert.ok()) {
    *error = insert.Error();
    return AddResult::kError;
  }
  return insert.rows() == 1 ? AddResult::kStored : AddResult::kAlreadyStored;
}

int PostgresStore::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                          StoredScore* removed, std::string* error) {
  Connection c(this);
  if (c.db() == nullptr) {
    *error = c.why();
    return -1;
  }
  // One statement: the score leaves the lists and enters the record together, or neither.
  Result gone(c.db(),
              (std::string("WITH gone AS (DELETE FROM scores WHERE game = $1 AND guid = $2 RETURNING *) "
                           "INSERT INTO removals (removed, reason, game, type, guid, name, account, score, created) "
                           "SELECT $3, $4, game, type, guid, name, account, score, created FROM gone "
                           "RETURNING name, account, score, '' AS data, '' AS version, guid, created, type"))
                  .c_str(),
              {ToUtf8(game), guid, Number(std::time(nullptr)), ToUtf8(reason)});
  if (!gone.ok()) {
    *error = gone.Error();
    return -1;
  }
  if (gone.rows() == 0) return 0;
  *removed = gone.Score(0);
  return 1;
}

int PostgresStore::SchemaVersion() {
  Connection c(this);
  if (c.db() == nullptr) return -1;
  Result version(c.db(), "SELECT value FROM service WHERE key = 'schema'");
  return version.ok() && version.rows() == 1 ? std::atoi(version.Value(0, 0)) : -1;
}

}  // namespace hiscore
