// SQLite storage of scores and accounts. Every statement is prepared with bound parameters. One
// connection writes (behind a mutex); reads take connections of their own, so a write that waits
// for a lock or for the disk never holds up a score list (the database runs in WAL mode).
#include "store.h"

#include <sys/stat.h>

namespace hiscore {
namespace {

const char kSchema[] =
    "BEGIN IMMEDIATE;"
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
    "  iterations INTEGER NOT NULL, PRIMARY KEY (game, name));"
    "CREATE TABLE IF NOT EXISTS service (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    // A real write, so that a read-only file or a full disk stops the service at start.
    "INSERT OR REPLACE INTO service (key, value) VALUES ('started', strftime('%s', 'now'));"
    "COMMIT;";

// Beyond this many scores in a time window, a list walks the mode's scores best first and skips
// those outside the window; below it, it takes the window's scores by time and sorts them. The
// walk is short when the window holds many scores and the sort is short when it holds few.
const int kWindowSortLimit = 20000;

// A prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &mStatement, nullptr); }
  ~Statement() { sqlite3_finalize(mStatement); }
  Statement& Bind(int i, const std::string& text) {
    sqlite3_bind_text(mStatement, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(mStatement, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, int64_t n) {
    sqlite3_bind_int64(mStatement, i, n);
    return *this;
  }
  int Step() { return mStatement ? sqlite3_step(mStatement) : SQLITE_ERROR; }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(mStatement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(mStatement, column))) : "";
  }
  std::string Blob(int column) {
    const void* bytes = sqlite3_column_blob(mStatement, column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(mStatement, column))) : "";
  }
  int64_t Integer(int column) { return sqlite3_column_int64(mStatement, column); }

 private:
  sqlite3_stmt* mStatement = nullptr;
};

// "database or disk is full (13)": SQLite's text and its extended code, for the log.
std::string ErrorText(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (" + std::to_string(sqlite3_extended_errcode(db)) + ")";
}

sqlite3* OpenConnection(const std::string& path, int flags, int busyMilliseconds, std::string* why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyMilliseconds);
  return db;
}

}  // namespace

// A reader connection for the length of one query, given back when it goes out of scope.
class Store::Reader {
 public:
  explicit Reader(Store* store) : mStore(store), mDb(store->LeaseReader(&mWriterLock)) {}
  ~Reader() {
    if (!mWriterLock.owns_lock()) mStore->ReturnReader(mDb);
  }
  sqlite3* db() const { return mDb; }

 private:
  Store* mStore;
  std::unique_lock<std::mutex> mWriterLock;  // held instead when readers share the writer
  sqlite3* mDb;
};

std::unique_ptr<Store> Store::Open(const std::string& path, std::string* why, bool* created) {
  std::unique_ptr<Store> store(new Store());
  store->mPath = path;
  store->mPrivate = path == ":memory:";
  struct stat info;
  bool exists = store->mPrivate || stat(path.c_str(), &info) == 0;
  if (created != nullptr) *created = !exists;
  int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  store->mWriter = OpenConnection(path, flags, store->mBusyMilliseconds, why);
  if (store->mWriter == nullptr) return nullptr;
  // SQLite falls back to reading when the file cannot be written; the service must not.
  if (sqlite3_db_readonly(store->mWriter, "main") == 1) {
    *why = "the database can only be read";
    return nullptr;
  }
  char* error = nullptr;
  if (sqlite3_exec(store->mWriter, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &error) !=
          SQLITE_OK ||
      sqlite3_exec(store->mWriter, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    *why = error ? error : ErrorText(store->mWriter);
    sqlite3_free(error);
    sqlite3_exec(store->mWriter, "ROLLBACK", nullptr, nullptr, nullptr);
    return nullptr;
  }
  return store;
}

Store::~Store() {
  for (sqlite3* db : mIdleReaders) sqlite3_close(db);
  sqlite3_close(mWriter);
}

sqlite3* Store::LeaseReader(std::unique_lock<std::mutex>* writerLock) {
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

void Store::ReturnReader(sqlite3* db) {
  std::lock_guard<std::mutex> lock(mReadersMutex);
  mIdleReaders.push_back(db);
}

AddResult Store::AddScore(const std::string& game, const std::string& type, const StoredScore& s, std::string* error) {
  std::lock_guard<std::mutex> lock(mWriterMutex);
  {
    Statement insert(mWriter,
                     "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, game).Bind(2, type).Bind(3, s.guid).Bind(4, s.name).Bind(5, s.account).Bind(6, int64_t{s.score});
    insert.Bind(7, s.data).Bind(8, s.version).Bind(9, s.created);
    int status = insert.Step();
    if (status == SQLITE_DONE) return AddResult::kStored;
    if (status != SQLITE_CONSTRAINT_UNIQUE && status != SQLITE_CONSTRAINT_PRIMARYKEY) {
      *error = ErrorText(mWriter);
      return AddResult::kError;
    }
  }
  Statement existing(mWriter, "SELECT score FROM scores WHERE game = ? AND guid = ?");
  existing.Bind(1, game).Bind(2, s.guid);
  if (existing.Step() != SQLITE_ROW) {
    *error = ErrorText(mWriter);
    return AddResult::kError;
  }
  return existing.Integer(0) == s.score ? AddResult::kAlreadyStored : AddResult::kConflict;
}

bool Store::Scores(const std::string& game, const std::string& type, int64_t since, int limit,
                   std::vector<StoredScore>* scores, std::string* error) {
  Reader reader(this);
  bool byTime = false;
  if (since > 0) {
    Statement count(reader.db(),
                    "SELECT COUNT(*) FROM (SELECT 1 FROM scores INDEXED BY scores_by_day "
                    "WHERE game = ? AND type = ? AND created >= ? LIMIT ?)");
    count.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{kWindowSortLimit});
    if (count.Step() != SQLITE_ROW) {
      if (error != nullptr) *error = ErrorText(reader.db());
      return false;
    }
    byTime = count.Integer(0) < kWindowSortLimit;
  }
  Statement query(reader.db(), byTime ? "SELECT name, account, score, data, version, guid, created FROM scores "
                                        "WHERE id IN (SELECT id FROM scores INDEXED BY scores_by_day "
                                        "WHERE game = ? AND type = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT ?) "
                                        "ORDER BY score DESC, id ASC"
                                      : "SELECT name, account, score, data, version, guid, created FROM scores "
                                        "WHERE id IN (SELECT id FROM scores INDEXED BY scores_by_rank "
                                        "WHERE game = ? AND type = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT ?) "
                                        "ORDER BY score DESC, id ASC");
  query.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{limit});
  scores->clear();
  int status;
  while ((status = query.Step()) == SQLITE_ROW) {
    StoredScore s;
    s.name = query.Text(0);
    s.account = query.Text(1);
    s.score = static_cast<int32_t>(query.Integer(2));
    s.data = query.Text(3);
    s.version = query.Text(4);
    s.guid = query.Text(5);
    s.created = query.Integer(6);
    scores->push_back(s);
  }
  if (status != SQLITE_DONE) {
    if (error != nullptr) *error = ErrorText(reader.db());
    return false;
  }
  return true;
}

int Store::RankOf(const std::string& game, const std::string& guid, int within) {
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

int Store::Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash,
                   int* iterations) {
  Reader reader(this);
  Statement query(reader.db(), "SELECT salt, hash, iterations FROM accounts WHERE game = ? AND name = ?");
  query.Bind(1, game).Bind(2, name);
  int status = query.Step();
  if (status == SQLITE_DONE) return 0;
  if (status != SQLITE_ROW) return -1;
  *salt = query.Blob(0);
  *hash = query.Blob(1);
  *iterations = static_cast<int>(query.Integer(2));
  return 1;
}

AddResult Store::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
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

}  // namespace hiscore
