// The PostgreSQL store, through libpq: several service processes share one database. What makes
// that safe lives in the database, not in a process: a unique key on game and GUID (a score is
// inserted or nothing happens), a primary key on game and account name (a name is claimed once),
// and ranks read from the committed rows, so every process gives the same lists.
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store.h"

namespace hiscore {

class PostgresStore : public Store {
 public:
  // Connects with the libpq connection URI, makes or moves forward the tables.
  static std::unique_ptr<Store> Open(const std::string& uri, std::string* why, bool* created);
  ~PostgresStore() override;

  AddResult AddScore(const std::string& game, const std::string& type, const StoredScore& score,
                     std::string* error) override;
  bool List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
            std::vector<StoredScore>* scores, std::string* error) override;
  bool Count(const std::string& game, const std::string* type, int64_t since, int64_t* count,
             std::string* error) override;
  bool Modes(const std::string& game, std::vector<std::string>* modes, std::string* error) override;
  int RankOf(const std::string& game, const std::string& guid, int within) override;
  int Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash,
              int* iterations) override;
  AddResult AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                       const std::string& hash, int iterations, std::string* error) override;
  int Remove(const std::string& game, const std::string& guid, const std::string& reason, StoredScore* removed,
             std::string* error) override;
  int SchemaVersion() override;

  class Connection;  // one leased connection

 private:
  PostgresStore() = default;
  PGconn* Lease(std::string* why);
  void Return(PGconn* db);

  std::string mUri;
  // Connections are made when needed, up to this many, and kept.
  static const size_t kMaxConnections = 8;
  std::mutex mMutex;
  std::condition_variable mReturned;
  std::vector<PGconn*> mIdle;
  size_t mOpen = 0;
};

}  // namespace hiscore
