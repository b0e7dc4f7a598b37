// The SQLite store's connections: opening the file, the writer and its transactions, the
// readers lent for one query each; and the calls on the database itself.
#include "sqlite_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "base/private_file.h"
#include "sqlite_connection.h"
#include "sqlite_schema.h"
#include "sqlite_statements.h"

namespace hiscore {

std::unique_ptr<Store> SqliteStore::Open(const std::string& path, std::string* why, bool* created) {
  std::unique_ptr<SqliteStore> store(new SqliteStore());
  store->mPath = path;
  store->mPrivate = path == ":memory:";
  struct stat info;
  bool exists = store->mPrivate || stat(path.c_str(), &info) == 0;
  // SQLite would make a new file 0644 less the umask, readable by every user, and it will hold
  // password hashes: it is made 0600 first (its -wal and -shm files take the file's mode). An
  // existing file keeps the mode its owner gave it.
  if (!exists && !CreatePrivateFile(path, why)) return nullptr;
  int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  store->mWriter = OpenConnection(path, flags, store->mBusyMilliseconds, why);
  if (store->mWriter == nullptr) return nullptr;
  // SQLite falls back to reading when the file cannot be written; the service must not.
  if (sqlite3_db_readonly(store->mWriter, "main") == 1) {
    *why = "the database can only be read";
    return nullptr;
  }
  if (!Exec(store->mWriter, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", why) ||
      !MigrateSqlite(store->mWriter, created, why)) {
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

StoreStatus SqliteStore::Write(const WriteBody& body) {
  std::lock_guard<std::mutex> lock(mWriterMutex);
  std::string error;
  if (!Exec(mWriter, "BEGIN IMMEDIATE", &error)) return Failure(mWriter, error);
  bool done = body(mWriter, &error);
  if (done && error.empty() && Exec(mWriter, "COMMIT", &error)) return StoreStatus::Done();
  if (error.empty()) error = ErrorText(mWriter);
  StoreStatus failure = Failure(mWriter, error);
  sqlite3_exec(mWriter, "ROLLBACK", nullptr, nullptr, nullptr);
  return failure;
}

StoreStatus SqliteStore::SchemaVersion(int* version) {
  Reader reader(this);
  Statement recorded(reader.db(), "SELECT value FROM service WHERE key = 'schema'");
  int status = recorded.Step();
  if (status == SQLITE_DONE) return StoreStatus::Unavailable("the database records no schema version");
  if (status != SQLITE_ROW) return LastFailure(reader.db());
  *version = std::atoi(recorded.Text(0).c_str());
  return StoreStatus::Done();
}

// A real write, committed as a score's is: it finds a full disk, a file that became read-only
// and a writer held too long, as a submission would.
StoreStatus SqliteStore::CheckWrite() {
  return Write([&](sqlite3* db, std::string* error) {
    Statement checked(db, "INSERT OR REPLACE INTO service (key, value) VALUES ('checked', ?)");
    checked.Bind(1, std::to_string(std::time(nullptr)));
    if (checked.Step() == SQLITE_DONE) return true;
    *error = ErrorText(db);
    return false;
  });
}

}  // namespace hiscore
