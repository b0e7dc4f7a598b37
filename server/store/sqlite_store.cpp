// SQLite storage of scores and accounts. Every statement is prepared with bound parameters.
#include "sqlite_store.h"

#include <ctime>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "call_deadline.h"
#include "late_scores.h"
#include "sqlite_statements.h"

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
};
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == kSchemaVersion, "one step per schema version");

// Beyond this many scores in a time window, a list walks the mode's scores best first and skips
// those outside the window; below it, it takes the window's scores by time and sorts them. The
// walk is short when the window holds many scores and the sort is short when it holds few.
const int kWindowSortLimit = 20000;

// "database or disk is full (13)": SQLite's text and its extended code, for the log.
std::string ErrorText(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (" + std::to_string(sqlite3_extended_errcode(db)) + ")";
}

sqlite3* OpenConnection(const std::string& path, int flags, int busyMilliseconds, std::string* why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : "out of memory";
    CloseConnection(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyMilliseconds);
  // A statement still running at its call's deadline (a list over a huge table, say) is
  // interrupted: its request has been answered already, and the connection is wanted.
  sqlite3_progress_handler(
      db, 1000, [](void*) { return StoreClock::now() >= CallDeadline() ? 1 : 0; }, nullptr);
  return db;
}

}  // namespace

// A reader connection for the length of one query, given back when it goes out of scope.
class SqliteStore::Reader {
 public:
  explicit Reader(SqliteStore* store) : mStore(store), mDb(store->LeaseReader(&mWriterLock)) {}
  ~Reader() {
    if (!mWriterLock.owns_lock()) mStore->ReturnReader(mDb);
  }
  sqlite3* db() const { return mDb; }

 private:
  SqliteStore* mStore;
  std::unique_lock<std::mutex> mWriterLock;  // held instead when readers share the writer
  sqlite3* mDb;
};

namespace {

// Runs `sql`; false with *why set when it fails.
bool Exec(sqlite3* db, const char* sql, std::string* why) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  *why = error ? error : ErrorText(db);
  sqlite3_free(error);
  return false;
}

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

// In one transaction: the tables made or moved forward to this build's version, and a real
// write, so that a read-only file or a full disk stops the service at start.
bool Migrate(sqlite3* db, bool* created, std::string* why) {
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

}  // namespace

std::unique_ptr<Store> SqliteStore::Open(const std::string& path, std::string* why, bool* created) {
  std::unique_ptr<SqliteStore> store(new SqliteStore());
  store->mPath = path;
  store->mPrivate = path == ":memory:";
  struct stat info;
  bool exists = store->mPrivate || stat(path.c_str(), &info) == 0;
  int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  store->mWriter = OpenConnection(path, flags, store->mBusyMilliseconds, why);
  if (store->mWriter == nullptr) return nullptr;
  // SQLite falls back to reading when the file cannot be written; the service must not.
  if (sqlite3_db_readonly(store->mWriter, "main") == 1) {
    *why = "the database can only be read";
    return nullptr;
  }
  if (!Exec(store->mWriter, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", why) ||
      !Migrate(store->mWriter, created, why)) {
    return nullptr;
  }
  return store;
}

SqliteStore::~SqliteStore() {
  for (sqlite3* db : mIdleReaders) CloseConnection(db);
  CloseConnection(mWriter);
}

sqlite3* SqliteStore::LeaseReader(std::unique_lock<std::mutex>* writerLock) {
  if (mPrivate) {
    *writerLock = std::unique_lock<std::mutex>(mWriterMutex);
    return mWriter;
  }
  {
    std::lock_guard<std::mutex> lock(mReadersMutex);
    if (!mIdleReaders.empty()) {
      sqlite3* db = mIdleReaders.back();
      mIdleReaders.pop_back();
      return db;
    }
  }
  std::string why;
  sqlite3* db = OpenConnection(mPath, SQLITE_OPEN_READWRITE, mBusyMilliseconds, &why);
  if (db == nullptr) {
    // Out of descriptors or memory: read through the writer rather than fail the request.
    *writerLock = std::unique_lock<std::mutex>(mWriterMutex);
    return mWriter;
  }
  return db;
}

void SqliteStore::ReturnReader(sqlite3* db) {
  std::lock_guard<std::mutex> lock(mReadersMutex);
  mIdleReaders.push_back(db);
}

namespace {

// One score's insert on the writer, inside the transaction under way: kStored, kAlreadyStored,
// kConflict, kRemoved, or kError with *error set.
AddResult InsertScore(sqlite3* db, const std::string& game, const std::string& type, const StoredScore& s,
                      std::string* error) {
  {
    // A removed score sent again (a replayed request) stays off the lists.
    Statement removed(db, "SELECT 1 FROM removals WHERE game = ? AND guid = ?");
    removed.Bind(1, game).Bind(2, s.guid);
    int status = removed.Step();
    if (status == SQLITE_ROW) return AddResult::kRemoved;
    if (status != SQLITE_DONE) {
      *error = ErrorText(db);
      return AddResult::kError;
    }
  }
  {
    Statement insert(db,
                     "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, game).Bind(2, type).Bind(3, s.guid).Bind(4, s.name).Bind(5, s.account).Bind(6, int64_t{s.score});
    insert.Bind(7, s.data).Bind(8, s.version).Bind(9, s.created);
    int status = insert.Step();
    if (status == SQLITE_DONE) return AddResult::kStored;
    if (status != SQLITE_CONSTRAINT_UNIQUE && status != SQLITE_CONSTRAINT_PRIMARYKEY) {
      *error = ErrorText(db);
      return AddResult::kError;
    }
  }
  // Stored before: by an earlier transaction, or earlier in this one.
  Statement existing(db, "SELECT score FROM scores WHERE game = ? AND guid = ?");
  existing.Bind(1, game).Bind(2, s.guid);
  if (existing.Step() != SQLITE_ROW) {
    *error = ErrorText(db);
    return AddResult::kError;
  }
  return existing.Integer(0) == s.score ? AddResult::kAlreadyStored : AddResult::kConflict;
}

}  // namespace

// A score waiting for its group's commit.
struct SqliteStore::PendingScore {
  const std::string* game = nullptr;
  const std::string* type = nullptr;
  const StoredScore* score = nullptr;
  StoreClock::time_point deadline;
  AddResult result = AddResult::kError;
  std::string error;
  bool done = false;
};

AddResult SqliteStore::AddScore(const std::string& game, const std::string& type, const StoredScore& s, std::string* error) {
  // Group commit: the scores that arrive while a commit is under way wait for it to end, then
  // the first of them commits them all in one transaction, one wait for the disk for them all.
  // Each caller returns only once its own group has committed (or failed).
  PendingScore mine;
  mine.game = &game;
  mine.type = &type;
  mine.score = &s;
  mine.deadline = CallDeadline();
  std::unique_lock<std::mutex> lock(mPendingMutex);
  mPending.push_back(&mine);
  while (!mine.done) {
    if (mCommitting) {
      mPendingDone.wait(lock);
      continue;
    }
    mCommitting = true;
    std::vector<PendingScore*> group;
    group.swap(mPending);
    lock.unlock();
    CommitScores(group);
    lock.lock();
    for (PendingScore* p : group) p->done = true;
    mCommitting = false;
    mPendingDone.notify_all();
  }
  if (mine.result == AddResult::kError) *error = mine.error;
  return mine.result;
}

bool SqliteStore::CommitGroup(const std::vector<PendingScore*>& group, bool* rowFailed) {
  *rowFailed = false;
  for (PendingScore* p : group) {
    p->result = AddResult::kError;
    p->error.clear();
  }
  std::string why;
  bool begun = Exec(mWriter, "BEGIN IMMEDIATE", &why);
  for (size_t i = 0; begun && !*rowFailed && i < group.size(); ++i) {
    PendingScore* p = group[i];
    p->result = InsertScore(mWriter, *p->game, *p->type, *p->score, &p->error);
    *rowFailed = p->result == AddResult::kError;
  }
  if (begun && !*rowFailed && Exec(mWriter, "COMMIT", &why)) return true;
  if (begun) sqlite3_exec(mWriter, "ROLLBACK", nullptr, nullptr, nullptr);
  // Rolled back, or never begun: nothing of the group is stored, whatever its rows said.
  for (PendingScore* p : group) {
    if (p->result == AddResult::kError && !p->error.empty()) continue;  // the row that failed
    p->result = AddResult::kError;
    p->error = *rowFailed ? "rolled back with a score beside it that could not be written" : why;
  }
  return false;
}

void SqliteStore::CommitScores(const std::vector<PendingScore*>& group) {
  std::lock_guard<std::mutex> lock(mWriterMutex);
  StoreClock::time_point latest;
  std::vector<PendingScore*> live = ScoresInTime(group, &latest);
  if (live.empty()) return;
  // The group's statements may run until the last of its callers' deadlines.
  CallDeadlineScope scope(latest);
  bool rowFailed = false;
  if (CommitGroup(live, &rowFailed) || !rowFailed || live.size() == 1) return;
  // One score's failure rolled back the others with it: each is written again on its own, so
  // that only the failing one is answered as not stored.
  for (PendingScore* p : live) CommitGroup({p}, &rowFailed);
}

namespace {

StoredScore ReadScore(Statement& row) {
  StoredScore s;
  s.name = row.Text(0);
  s.account = row.Text(1);
  s.score = static_cast<int32_t>(row.Integer(2));
  s.data = row.Text(3);
  s.version = row.Text(4);
  s.guid = row.Text(5);
  s.created = row.Integer(6);
  s.type = row.Text(7);
  return s;
}

}  // namespace

bool SqliteStore::List(const std::string& game, const std::string* mode, int64_t since, int offset, int limit,
                       std::vector<StoredScore>* scores, std::string* error) {
  Reader reader(this);
  scores->clear();
  if (mode == nullptr) {
    Statement query(reader.db(),
                    "SELECT name, account, score, data, version, guid, created, type FROM scores "
                    "WHERE game = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT ? OFFSET ?");
    query.Bind(1, game).Bind(2, since).Bind(3, int64_t{limit}).Bind(4, int64_t{offset});
    int status;
    while ((status = query.Step()) == SQLITE_ROW) scores->push_back(ReadScore(query));
    if (status == SQLITE_DONE) return true;
    *error = ErrorText(reader.db());
    return false;
  }
  const std::string& type = *mode;
  bool byTime = false;
  if (since > 0) {
    Statement count(reader.db(),
                    "SELECT COUNT(*) FROM (SELECT 1 FROM scores INDEXED BY scores_by_day "
                    "WHERE game = ? AND type = ? AND created >= ? LIMIT ?)");
    count.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{kWindowSortLimit});
    if (count.Step() != SQLITE_ROW) {
      *error = ErrorText(reader.db());
      return false;
    }
    byTime = count.Integer(0) < kWindowSortLimit;
  }
  Statement query(reader.db(), byTime ? "SELECT name, account, score, data, version, guid, created, type FROM scores "
                                        "WHERE id IN (SELECT id FROM scores INDEXED BY scores_by_day "
                                        "WHERE game = ? AND type = ? AND created >= ? ORDER BY score DESC, id ASC "
                                        "LIMIT ? OFFSET ?) ORDER BY score DESC, id ASC"
                                      : "SELECT name, account, score, data, version, guid, created, type FROM scores "
                                        "WHERE id IN (SELECT id FROM scores INDEXED BY scores_by_rank "
                                        "WHERE game = ? AND type = ? AND created >= ? ORDER BY score DESC, id ASC "
                                        "LIMIT ? OFFSET ?) ORDER BY score DESC, id ASC");
  query.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{limit}).Bind(5, int64_t{offset});
  int status;
  while ((status = query.Step()) == SQLITE_ROW) scores->push_back(ReadScore(query));
  if (status != SQLITE_DONE) {
    *error = ErrorText(reader.db());
    return false;
  }
  return true;
}

bool SqliteStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count,
                        std::string* error) {
  Reader reader(this);
  Statement query(reader.db(), type == nullptr ? "SELECT COUNT(*) FROM scores WHERE game = ? AND created >= ?"
                                            : "SELECT COUNT(*) FROM scores WHERE game = ? AND created >= ? AND type = ?");
  query.Bind(1, game).Bind(2, since);
  if (type != nullptr) query.Bind(3, *type);
  if (query.Step() != SQLITE_ROW) {
    *error = ErrorText(reader.db());
    return false;
  }
  *count = query.Integer(0);
  return true;
}

bool SqliteStore::Modes(const std::string& game, std::vector<std::string>* modes, std::string* error) {
  Reader reader(this);
  // A skip along the rank index: one step per mode, however many scores each holds.
  Statement query(reader.db(), "SELECT DISTINCT type FROM scores WHERE game = ? ORDER BY type");
  query.Bind(1, game);
  modes->clear();
  int status;
  while ((status = query.Step()) == SQLITE_ROW) modes->push_back(query.Text(0));
  if (status == SQLITE_DONE) return true;
  *error = ErrorText(reader.db());
  return false;
}

bool SqliteStore::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error) {
  Reader reader(this);
  sizes->clear();
  // Both counts walk an index that covers them, never the rows.
  Statement all(reader.db(), "SELECT type, COUNT(*), MIN(created) FROM scores INDEXED BY scores_by_rank "
                             "WHERE game = ? GROUP BY type ORDER BY type");
  all.Bind(1, game);
  int status;
  while ((status = all.Step()) == SQLITE_ROW) sizes->push_back({all.Text(0), all.Integer(1), 0, all.Integer(2)});
  if (status == SQLITE_DONE) {
    Statement accounts(reader.db(), "SELECT type, COUNT(*) FROM scores INDEXED BY scores_by_account "
                                    "WHERE game = ? AND account > '' GROUP BY type");
    accounts.Bind(1, game);
    while ((status = accounts.Step()) == SQLITE_ROW) {
      for (ModeSize& size : *sizes) {
        if (size.mode == accounts.Text(0)) size.accountScores = accounts.Integer(1);
      }
    }
  }
  if (status == SQLITE_DONE) return true;
  *error = ErrorText(reader.db());
  return false;
}

int SqliteStore::RankOf(const std::string& game, const std::string& guid, int within) {
  Reader reader(this);
  Statement find(reader.db(), "SELECT type, score, id FROM scores WHERE game = ? AND guid = ?");
  find.Bind(1, game).Bind(2, guid);
  int status = find.Step();
  if (status == SQLITE_DONE) return 0;
  if (status != SQLITE_ROW) return -1;
  std::string type = find.Text(0);
  int64_t score = find.Integer(1), id = find.Integer(2);
  // Two range counts on the mode's index, each stopped at `within`: the scores above, and the
  // equal ones stored earlier.
  Statement above(reader.db(),
                  "SELECT COUNT(*) FROM (SELECT 1 FROM scores WHERE game = ? AND type = ? AND score > ? LIMIT ?)");
  above.Bind(1, game).Bind(2, type).Bind(3, score).Bind(4, int64_t{within});
  if (above.Step() != SQLITE_ROW) return -1;
  int64_t rank = 1 + above.Integer(0);
  if (rank > within) return 0;
  Statement equal(reader.db(),
                  "SELECT COUNT(*) FROM (SELECT 1 FROM scores WHERE game = ? AND type = ? AND score = ? AND id < ? "
                  "LIMIT ?)");
  equal.Bind(1, game).Bind(2, type).Bind(3, score).Bind(4, id).Bind(5, int64_t{within});
  if (equal.Step() != SQLITE_ROW) return -1;
  rank += equal.Integer(0);
  return rank > within ? 0 : static_cast<int>(rank);
}

int64_t SqliteStore::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                             const std::string& account, int64_t within) {
  if (account.empty()) return 0;  // an anonymous score is no account's
  Reader reader(this);
  Statement best(reader.db(), "SELECT score, id FROM scores INDEXED BY scores_by_account WHERE game = ? AND account = ? "
                              "AND type = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT 1");
  best.Bind(1, game).Bind(2, account).Bind(3, type).Bind(4, since);
  int status = best.Step();
  if (status == SQLITE_DONE) return 0;
  if (status != SQLITE_ROW) return -1;
  // The scores ahead of it in the list, the count stopped at `within`.
  Statement ahead(reader.db(), "SELECT COUNT(*) FROM (SELECT 1 FROM scores INDEXED BY scores_by_rank "
                               "WHERE game = ? AND type = ? AND created >= ? AND (score > ? OR (score = ? AND id < ?)) "
                               "LIMIT ?)");
  ahead.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, best.Integer(0)).Bind(5, best.Integer(0));
  ahead.Bind(6, best.Integer(1)).Bind(7, within);
  if (ahead.Step() != SQLITE_ROW) return -1;
  int64_t place = 1 + ahead.Integer(0);
  return place > within ? 0 : place;
}

int SqliteStore::Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
                         std::string* hash, int* iterations, std::string* error) {
  Reader reader(this);
  // The name's row, then the account it is: itself, or the one it is kept for.
  Statement query(reader.db(), "SELECT a.name, a.salt, a.hash, a.iterations FROM accounts AS n JOIN accounts AS a "
                               "ON a.game = n.game AND a.held_for = '' "
                               "AND a.name = CASE n.held_for WHEN '' THEN n.name ELSE n.held_for END "
                               "WHERE n.game = ? AND n.name = ?");
  query.Bind(1, game).Bind(2, name);
  int status = query.Step();
  if (status == SQLITE_DONE) return 0;
  if (status != SQLITE_ROW) {
    *error = ErrorText(reader.db());
    return -1;
  }
  *current = query.Text(0);
  *salt = query.Blob(1);
  *hash = query.Blob(2);
  *iterations = static_cast<int>(query.Integer(3));
  return 1;
}

AddResult SqliteStore::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                            const std::string& hash, int iterations, std::string* error) {
  std::lock_guard<std::mutex> lock(mWriterMutex);
  Statement insert(mWriter, "INSERT INTO accounts (game, name, salt, hash, iterations) VALUES (?, ?, ?, ?, ?)");
  insert.Bind(1, game).Bind(2, name).BindBlob(3, salt).BindBlob(4, hash).Bind(5, int64_t{iterations});
  int status = insert.Step();
  if (status == SQLITE_DONE) return AddResult::kStored;
  if (status == SQLITE_CONSTRAINT_PRIMARYKEY || status == SQLITE_CONSTRAINT_UNIQUE) return AddResult::kAlreadyStored;
  *error = ErrorText(mWriter);
  return AddResult::kError;
}

bool SqliteStore::Write(const std::function<bool(sqlite3*)>& body, std::string* error) {
  std::lock_guard<std::mutex> lock(mWriterMutex);
  error->clear();
  if (!Exec(mWriter, "BEGIN IMMEDIATE", error)) return false;
  bool done = body(mWriter);
  if (done && error->empty() && Exec(mWriter, "COMMIT", error)) return true;
  if (error->empty()) *error = ErrorText(mWriter);
  sqlite3_exec(mWriter, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

namespace {

// Which scores a removal takes: the SQL after "WHERE game = ? AND", its one value bound second.
struct Which {
  const char* condition;
  const std::string* value;  // null: no value
};

// Records a moderation action; its id, or -1 (*error set).
int64_t Record(sqlite3* db, const std::string& game, const char* action, const std::string& subject,
               const std::string& reason, std::string* error) {
  Statement record(db, "INSERT INTO moderation (at, game, action, subject, reason) VALUES (?, ?, ?, ?, ?)");
  record.Bind(1, static_cast<int64_t>(std::time(nullptr))).Bind(2, game);
  record.Bind(3, std::string(action)).Bind(4, subject).Bind(5, reason);
  if (record.Step() != SQLITE_DONE) {
    *error = ErrorText(db);
    return -1;
  }
  return sqlite3_last_insert_rowid(db);
}

// Moves the scores `which` names to the record of removals under `action`: how many, or -1.
int64_t RemoveScores(sqlite3* db, const std::string& game, const Which& which, int64_t action, std::string* error) {
  std::string tail = std::string(" FROM scores WHERE game = ? AND ") + which.condition;
  Statement record(db, ("INSERT INTO removals (removed, reason, game, type, guid, name, account, score, created, data, "
                        "version, action) SELECT m.at, m.reason, s.game, s.type, s.guid, s.name, s.account, s.score, "
                        "s.created, s.data, s.version, m.id FROM moderation AS m, (SELECT *" + tail +
                        ") AS s WHERE m.id = ?").c_str());
  Statement erase(db, ("DELETE" + tail).c_str());
  for (Statement* statement : {&record, &erase}) {
    statement->Bind(1, game);
    if (which.value != nullptr) statement->Bind(2, *which.value);
  }
  record.Bind(which.value != nullptr ? 3 : 2, action);
  if (record.Step() != SQLITE_DONE) {
    *error = ErrorText(db);
    return -1;
  }
  int64_t removed = sqlite3_changes(db);
  Statement count(db, "UPDATE moderation SET scores = ? WHERE id = ?");
  count.Bind(1, removed).Bind(2, action);
  if (erase.Step() != SQLITE_DONE || count.Step() != SQLITE_DONE) {
    *error = ErrorText(db);
    return -1;
  }
  return removed;
}

// A removal action: recorded, then the scores moved. How many, or -1.
int64_t RemoveAs(sqlite3* db, const std::string& game, const char* action, const std::string& subject,
                 const Which& which, const std::string& reason, int64_t* id, std::string* error) {
  *id = Record(db, game, action, subject, reason, error);
  return *id < 0 ? -1 : RemoveScores(db, game, which, *id, error);
}

}  // namespace

int SqliteStore::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                        StoredScore* removed, std::string* error) {
  int result = -1;
  bool written = Write(
      [&](sqlite3* db) {
        int64_t id = 0;
        int64_t n = RemoveAs(db, game, "remove", guid, {"guid = ?", &guid}, reason, &id, error);
        if (n <= 0) {
          result = static_cast<int>(n);
          return false;  // nothing to remove: nothing recorded either
        }
        Statement find(db, "SELECT name, account, score, data, version, guid, created, type FROM removals "
                           "WHERE action = ?");
        find.Bind(1, id);
        if (find.Step() != SQLITE_ROW) return false;
        *removed = ReadScore(find);
        result = 1;
        return true;
      },
      error);
  if (result == 0) error->clear();
  return written || result == 0 ? result : -1;
}

int64_t SqliteStore::RemoveAccountScores(const std::string& game, const std::string& account, const std::string& reason,
                                         int64_t* action, std::string* error) {
  int64_t n = -1;
  bool written = Write([&](sqlite3* db) {
    n = RemoveAs(db, game, "remove-account", account, {"account = ?", &account}, reason, action, error);
    return n >= 0;
  }, error);
  return written ? n : -1;
}

int64_t SqliteStore::ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                                 int64_t* action, std::string* error) {
  int64_t n = -1;
  bool written = Write([&](sqlite3* db) {
    Which which = type != nullptr ? Which{"type = ?", type} : Which{"1 = 1", nullptr};
    n = RemoveAs(db, game, "reset", type != nullptr ? *type : "", which, reason, action, error);
    return n >= 0;
  }, error);
  return written ? n : -1;
}

bool SqliteStore::Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions,
                           std::string* error) {
  Reader reader(this);
  Statement query(reader.db(), "SELECT id, at, action, subject, reason, scores, undone FROM moderation "
                               "WHERE game = ? AND action IN ('remove', 'remove-account', 'reset') "
                               "ORDER BY id DESC LIMIT ?");
  query.Bind(1, game).Bind(2, int64_t{limit});
  actions->clear();
  int status;
  while ((status = query.Step()) == SQLITE_ROW) {
    actions->push_back({query.Integer(0), query.Integer(1), query.Text(2), query.Text(3), query.Text(4),
                        query.Integer(5), query.Integer(6)});
  }
  if (status == SQLITE_DONE) return true;
  *error = ErrorText(reader.db());
  return false;
}

int64_t SqliteStore::Restore(const std::string& game, int64_t removal, const std::string& reason, std::string* error) {
  int64_t restored = -1;
  bool written = Write([&](sqlite3* db) {
    Statement undo(db, "UPDATE moderation SET undone = ? WHERE id = ? AND game = ? AND undone = 0 "
                       "AND action IN ('remove', 'remove-account', 'reset')");
    undo.Bind(1, static_cast<int64_t>(std::time(nullptr))).Bind(2, removal).Bind(3, game);
    if (undo.Step() != SQLITE_DONE) return false;
    if (sqlite3_changes(db) == 0) {
      restored = 0;
      return true;
    }
    // Back in the order they were stored; a GUID stored again since (none can be: a removed
    // GUID is refused) would keep the newer score.
    Statement back(db, "INSERT OR IGNORE INTO scores (game, type, guid, name, account, score, data, version, created) "
                       "SELECT game, type, guid, name, account, score, data, version, created FROM removals "
                       "WHERE action = ? ORDER BY id");
    back.Bind(1, removal);
    if (back.Step() != SQLITE_DONE) return false;
    restored = sqlite3_changes(db);
    Statement forget(db, "DELETE FROM removals WHERE action = ?");
    forget.Bind(1, removal);
    if (forget.Step() != SQLITE_DONE) return false;
    return Record(db, game, "restore", std::to_string(removal), reason, error) > 0;
  }, error);
  return written ? restored : -1;
}

int SqliteStore::SetBanned(const std::string& game, const std::string& account, bool banned, const std::string& reason,
                           std::string* error) {
  int result = -1;
  bool written = Write([&](sqlite3* db) {
    Statement change(db, banned ? "INSERT OR IGNORE INTO bans (game, account, since, reason) VALUES (?, ?, ?, ?)"
                                : "DELETE FROM bans WHERE game = ? AND account = ?");
    change.Bind(1, game).Bind(2, account);
    if (banned) change.Bind(3, static_cast<int64_t>(std::time(nullptr))).Bind(4, reason);
    if (change.Step() != SQLITE_DONE) return false;
    result = sqlite3_changes(db) > 0 ? 1 : 0;
    return result == 0 || Record(db, game, banned ? "ban" : "unban", account, reason, error) > 0;
  }, error);
  return written ? result : -1;
}

int SqliteStore::Banned(const std::string& game, const std::string& account, std::string* error) {
  Reader reader(this);
  Statement query(reader.db(), "SELECT 1 FROM bans WHERE game = ? AND account = ?");
  query.Bind(1, game).Bind(2, account);
  int status = query.Step();
  if (status == SQLITE_ROW || status == SQLITE_DONE) return status == SQLITE_ROW ? 1 : 0;
  *error = ErrorText(reader.db());
  return -1;
}

namespace {

// A rename, in order: a name kept for the account and now taken again is its own once more; the
// account and the names kept for it go to the new name; the old name is kept for it (no password
// of its own: the account's is checked); what was sent with it and what was removed of that, and
// its ban, follow. ?1 the game, ?2 the old name, ?3 the new.
const char* const kRenames[] = {
    "DELETE FROM accounts WHERE game = ?1 AND name = ?3 AND held_for = ?2",
    "UPDATE accounts SET name = ?3 WHERE game = ?1 AND name = ?2 AND held_for = ''",
    "UPDATE accounts SET held_for = ?3 WHERE game = ?1 AND held_for = ?2",
    "INSERT INTO accounts (game, name, salt, hash, iterations, held_for) VALUES (?1, ?2, x'', x'', 0, ?3)",
    "UPDATE scores SET account = ?3, name = ?3 WHERE game = ?1 AND account = ?2",
    "UPDATE removals SET account = ?3, name = ?3 WHERE game = ?1 AND account = ?2",
    "UPDATE bans SET account = ?3 WHERE game = ?1 AND account = ?2"};

}  // namespace

int SqliteStore::RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                               const std::string& reason, std::string* error) {
  int result = -1;
  bool written = Write([&](sqlite3* db) {
    // The new name's row, when it has one: an account's (held_for ''), or kept for an account.
    Statement taken(db, "SELECT (SELECT COUNT(*) FROM accounts WHERE game = ?1 AND name = ?2 AND held_for = ''), "
                        "(SELECT COUNT(*) FROM accounts WHERE game = ?1 AND name = ?3 AND held_for <> ?2)");
    taken.Bind(1, game).Bind(2, from).Bind(3, to);
    if (taken.Step() != SQLITE_ROW) return false;
    if (taken.Integer(0) == 0 || taken.Integer(1) > 0) {
      result = taken.Integer(0) == 0 ? 0 : 2;
      return true;
    }
    for (const char* sql : kRenames) {
      Statement rename(db, sql);
      rename.Bind(1, game).Bind(2, from).Bind(3, to);
      if (rename.Step() != SQLITE_DONE) return false;
    }
    result = 1;
    return Record(db, game, "rename", from + " -> " + to, reason, error) > 0;
  }, error);
  return written ? result : -1;
}

int SqliteStore::SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                             const std::string& hash, int iterations, const std::string& reason, std::string* error) {
  int result = -1;
  bool written = Write([&](sqlite3* db) {
    Statement change(db, "UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE game = ? AND name = ? "
                         "AND held_for = ''");
    change.BindBlob(1, salt).BindBlob(2, hash).Bind(3, int64_t{iterations}).Bind(4, game).Bind(5, account);
    if (change.Step() != SQLITE_DONE) return false;
    result = sqlite3_changes(db) > 0 ? 1 : 0;
    return result == 0 || Record(db, game, "set-password", account, reason, error) > 0;
  }, error);
  return written ? result : -1;
}

namespace {

const int kExportPage = 2000;
const char kExportColumns[] = "SELECT name, account, score, data, version, guid, created, type, id FROM scores "
                              "INDEXED BY scores_by_export WHERE game = ? AND type = ? AND ";

}  // namespace

int SqliteStore::Export(const std::string& game, const std::string* type, const ExportRow& row, std::string* error) {
  Reader reader(this);
  sqlite3* db = reader.db();
  std::string why;
  // The export reads rows in score order, all over the file: a page cache large enough to keep
  // the table's pages saves reading each many times. Set back for the connection's next lease.
  Exec(db, "PRAGMA cache_size = -131072", &why);
  // One read transaction: its first read fixes the snapshot every page after it sees.
  if (!Exec(db, "BEGIN", &why)) {
    Exec(db, "PRAGMA cache_size = -2000", &why);
    *error = why;
    return -1;
  }
  int outcome = 1;
  std::vector<std::string> modes;
  if (type != nullptr) {
    modes.push_back(*type);
  } else {
    Statement query(db, "SELECT DISTINCT type FROM scores WHERE game = ? ORDER BY type");
    query.Bind(1, game);
    int status;
    while ((status = query.Step()) == SQLITE_ROW) modes.push_back(query.Text(0));
    if (status != SQLITE_DONE) outcome = -1;
  }
  for (size_t m = 0; outcome == 1 && m < modes.size(); ++m) {
    // The cursor: the last score, time and id read. A page takes the rest of the cursor's score
    // first (later time, or same time and later id), then the lower scores.
    bool started = false;
    int64_t score = 0, created = 0, id = 0;
    for (bool more = true; outcome == 1 && more;) {
      int read = 0;
      for (int part = started ? 0 : 1; outcome == 1 && part < 2 && read < kExportPage; ++part) {
        std::string sql = std::string(kExportColumns) +
                          (part == 0 ? "score = ? AND (created, id) > (?, ?) ORDER BY created, id LIMIT ?"
                                     : started ? "score < ? ORDER BY score DESC, created, id LIMIT ?"
                                               : "1 ORDER BY score DESC, created, id LIMIT ?");
        Statement page(db, sql.c_str());
        page.Bind(1, game).Bind(2, modes[m]);
        int limit = part == 0 ? 6 : started ? 4 : 3;
        if (part == 0) page.Bind(3, score).Bind(4, created).Bind(5, id);
        if (part == 1 && started) page.Bind(3, score);
        page.Bind(limit, int64_t{kExportPage - read});
        int status = SQLITE_DONE;
        while (outcome == 1 && (status = page.Step()) == SQLITE_ROW) {
          StoredScore s = ReadScore(page);
          score = s.score;
          created = s.created;
          id = page.Integer(8);
          started = true;
          ++read;
          if (!row(s)) outcome = 0;
        }
        if (outcome == 1 && status != SQLITE_DONE) outcome = -1;
      }
      more = read == kExportPage;
    }
  }
  if (outcome < 0) *error = ErrorText(db);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size = -2000", nullptr, nullptr, nullptr);
  return outcome;
}

int SqliteStore::SchemaVersion() {
  Reader reader(this);
  Statement version(reader.db(), "SELECT value FROM service WHERE key = 'schema'");
  return version.Step() == SQLITE_ROW ? std::atoi(version.Text(0).c_str()) : -1;
}

// A real write, committed as a score's is: it finds a full disk, a file that became read-only
// and a writer held too long, as a submission would.
bool SqliteStore::CheckWrite(std::string* error) {
  return Write([&](sqlite3* db) {
    Statement checked(db, "INSERT OR REPLACE INTO service (key, value) VALUES ('checked', ?)");
    checked.Bind(1, std::to_string(std::time(nullptr)));
    if (checked.Step() == SQLITE_DONE) return true;
    *error = ErrorText(db);
    return false;
  }, error);
}

}  // namespace hiscore
