// The service's storage: scores and accounts in SQLite.
#pragma once

#include <sqlite3.h>

#include <cstdint>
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

class Store {
 public:
  // Opens (creating when needed) the database at `path`; ":memory:" for a private one.
  // On failure ok() is false and why() says why.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool ok() const { return mDb != nullptr; }
  const std::string& why() const { return mWhy; }

  // Stores a score once: false when its GUID is already stored for the game (nothing changes).
  bool AddScore(const std::string& game, const std::string& type, const StoredScore& score);
  // Best first (older first among equal scores), created at or after `since`, at most `limit`.
  std::vector<StoredScore> Scores(const std::string& game, const std::string& type, int64_t since, int limit);
  // Place of a stored score in its game mode's all-time list, from 1; 0 when it is not stored.
  int RankOf(const std::string& game, const std::string& guid);

  // The stored password hash of an account; false when there is no such account.
  bool Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash, int* iterations);
  bool AddAccount(const std::string& game, const std::string& name, const std::string& salt, const std::string& hash,
                  int iterations);

 private:
  sqlite3* mDb = nullptr;
  std::string mWhy;
};

}  // namespace hiscore
