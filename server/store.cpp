// SQLite storage of scores and accounts. Every statement is prepared with bound parameters.
#include "store.h"

namespace hiscore {
namespace {

const char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS scores ("
    "  id INTEGER PRIMARY KEY, game TEXT NOT NULL, type TEXT NOT NULL, guid TEXT NOT NULL,"
    "  name TEXT NOT NULL, account TEXT NOT NULL, score INTEGER NOT NULL, data TEXT NOT NULL,"
    "  version TEXT NOT NULL, created INTEGER NOT NULL, UNIQUE (game, guid));"
    "CREATE INDEX IF NOT EXISTS scores_by_mode ON scores (game, type, score DESC, id);"
    "CREATE TABLE IF NOT EXISTS accounts ("
    "  game TEXT NOT NULL, name TEXT NOT NULL, salt BLOB NOT NULL, hash BLOB NOT NULL,"
    "  iterations INTEGER NOT NULL, PRIMARY KEY (game, name));";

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

}  // namespace

Store::Store(const std::string& path) {
  if (sqlite3_open(path.c_str(), &mDb) != SQLITE_OK) {
    mWhy = mDb ? sqlite3_errmsg(mDb) : "out of memory";
    sqlite3_close(mDb);
    mDb = nullptr;
    return;
  }
  sqlite3_busy_timeout(mDb, 5000);
  char* error = nullptr;
  if (sqlite3_exec(mDb, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    mWhy = error ? error : "cannot create the tables";
    sqlite3_free(error);
    sqlite3_close(mDb);
    mDb = nullptr;
  }
}

Store::~Store() { sqlite3_close(mDb); }

bool Store::AddScore(const std::string& game, const std::string& type, const StoredScore& s) {
  Statement insert(mDb,
                   "INSERT OR IGNORE INTO scores (game, type, guid, name, account, score, data, version, created) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.Bind(1, game).Bind(2, type).Bind(3, s.guid).Bind(4, s.name).Bind(5, s.account).Bind(6, int64_t{s.score});
  insert.Bind(7, s.data).Bind(8, s.version).Bind(9, s.created);
  return insert.Step() == SQLITE_DONE && sqlite3_changes(mDb) == 1;
}

std::vector<StoredScore> Store::Scores(const std::string& game, const std::string& type, int64_t since, int limit) {
  Statement query(mDb,
                  "SELECT name, account, score, data, version, guid, created FROM scores "
                  "WHERE game = ? AND type = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT ?");
  query.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{limit});
  std::vector<StoredScore> scores;
  while (query.Step() == SQLITE_ROW) {
    StoredScore s;
    s.name = query.Text(0);
    s.account = query.Text(1);
    s.score = static_cast<int32_t>(query.Integer(2));
    s.data = query.Text(3);
    s.version = query.Text(4);
    s.guid = query.Text(5);
    s.created = query.Integer(6);
    scores.push_back(s);
  }
  return scores;
}

int Store::RankOf(const std::string& game, const std::string& guid) {
  Statement query(mDb,
                  "SELECT 1 + (SELECT COUNT(*) FROM scores o WHERE o.game = s.game AND o.type = s.type AND "
                  "(o.score > s.score OR (o.score = s.score AND o.id < s.id))) FROM scores s "
                  "WHERE s.game = ? AND s.guid = ?");
  query.Bind(1, game).Bind(2, guid);
  return query.Step() == SQLITE_ROW ? static_cast<int>(query.Integer(0)) : 0;
}

bool Store::Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash,
                    int* iterations) {
  Statement query(mDb, "SELECT salt, hash, iterations FROM accounts WHERE game = ? AND name = ?");
  query.Bind(1, game).Bind(2, name);
  if (query.Step() != SQLITE_ROW) return false;
  *salt = query.Blob(0);
  *hash = query.Blob(1);
  *iterations = static_cast<int>(query.Integer(2));
  return true;
}

bool Store::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                       const std::string& hash, int iterations) {
  Statement insert(mDb, "INSERT OR IGNORE INTO accounts (game, name, salt, hash, iterations) VALUES (?, ?, ?, ?, ?)");
  insert.Bind(1, game).Bind(2, name).BindBlob(3, salt).BindBlob(4, hash).Bind(5, int64_t{iterations});
  return insert.Step() == SQLITE_DONE && sqlite3_changes(mDb) == 1;
}

}  // namespace hiscore
