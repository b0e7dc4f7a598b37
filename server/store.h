// The service's storage: scores and accounts in one SQLite file. Every write either commits or
// reports why it did not, so a caller never takes a failed write for a stored score.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hiscore {

struct StoredScore {
  std::string name;
  std::string account;  // the account it was submitted with; "" when anonymous
  int32_t score = 0;
  std::string data;
  std::string version;
  std::string guid;
  int64_t created = 0;  // seconds since 1970, UTC
};

// What became of a score handed to AddScore.
enum class AddResult {
  kStored,         // committed now
  kAlreadyStored,  // its GUID was stored before with the same score; nothing changed
  kConflict,       // its GUID was stored before with another score; nothing changed
  kError,          // not stored: the database could not be written (see the error text)
};

class Store {
 public:
  // Opens the database at `path` for reading and writing, creating it when the file does not
  // exist (*created then says so), and proves that it can be written by committing a start-up
  // record. ":memory:" gives a private database. On failure returns null and says why.
  static std::unique_ptr<Store> Open(const std::string& path, std::string* why, bool* created = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Stores a score once per game and GUID. On kError, *error says why.
  AddResult AddScore(const std::string& game, const std::string& type, const StoredScore& score, std::string* error);
  // Best first (older first among equal scores), created at or after `since`, at most `limit`.
  // False on a read error, with *error set.
  bool Scores(const std::string& game, const std::string& type, int64_t since, int limit,
              std::vector<StoredScore>* scores, std::string* error = nullptr);
  // Place of a stored score in its game mode's all-time list, from 1, when it is within the
  // first `within` places; 0 when it is further down or not stored; -1 on a read error.
  int RankOf(const std::string& game, const std::string& guid, int within);

  // The stored password hash of an account: 1 found, 0 no such account, -1 read error.
  int Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash, int* iterations);
  // Adds an account: kStored, kAlreadyStored (someone made it first; nothing changed) or kError.
  AddResult AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                       const std::string& hash, int iterations, std::string* error);

 private:
  class Reader;
  Store() = default;
  sqlite3* LeaseReader(std::unique_lock<std::mutex>* writerLock);
  void ReturnReader(sqlite3* db);

  std::string mPath;
  bool mPrivate = false;  // ":memory:": readers share the writer's connection
  // How long a statement waits for a lock another process holds before it gives up: short, as
  // a request waits with it and the player can send the score again.
  int mBusyMilliseconds = 1000;
  std::mutex mWriterMutex;
  sqlite3* mWriter = nullptr;
  std::mutex mReadersMutex;
  std::vector<sqlite3*> mIdleReaders;
};

}  // namespace hiscore
