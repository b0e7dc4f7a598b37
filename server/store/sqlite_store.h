// The SQLite store: one file, one writing connection behind a mutex, and reading connections of
// their own (WAL mode), so a write that waits for a lock or for the disk never holds up a list.
// Scores sent at the same time are committed together, one transaction and one wait for the disk
// for the group; each is answered only after that commit.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store.h"

namespace hiscore {

class SqliteStore : public Store {
 public:
  // Opens (or makes) the database file at `path`; ":memory:" gives a private database.
  static std::unique_ptr<Store> Open(const std::string& path, std::string* why, bool* created);
  ~SqliteStore() override;

  AddResult AddScore(const std::string& game, const std::string& type, const StoredScore& score,
                     std::string* error) override;
  bool List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
            std::vector<StoredScore>* scores, std::string* error) override;
  bool Count(const std::string& game, const std::string* type, int64_t since, int64_t* count,
             std::string* error) override;
  bool Modes(const std::string& game, std::vector<std::string>* modes, std::string* error) override;
  bool ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error) override;
  int RankOf(const std::string& game, const std::string& guid, int within) override;
  int64_t PlaceOf(const std::string& game, const std::string& type, int64_t since, const std::string& account,
                  int64_t within) override;
  using Store::Account;
  int Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
              std::string* hash, int* iterations, std::string* error) override;
  AddResult AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                       const std::string& hash, int iterations, std::string* error) override;
  int Remove(const std::string& game, const std::string& guid, const std::string& reason, StoredScore* removed,
             std::string* error) override;
  int64_t RemoveAccountScores(const std::string& game, const std::string& account, const std::string& reason,
                              int64_t* action, std::string* error) override;
  int64_t ResetScores(const std::string& game, const std::string* type, const std::string& reason, int64_t* action,
                      std::string* error) override;
  bool Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions,
                std::string* error) override;
  int64_t Restore(const std::string& game, int64_t removal, const std::string& reason, std::string* error) override;
  int SetBanned(const std::string& game, const std::string& account, bool banned, const std::string& reason,
                std::string* error) override;
  int Banned(const std::string& game, const std::string& account, std::string* error) override;
  int RenameAccount(const std::string& game, const std::string& from, const std::string& to, const std::string& reason,
                    std::string* error) override;
  int SetPassword(const std::string& game, const std::string& account, const std::string& salt, const std::string& hash,
                  int iterations, const std::string& reason, std::string* error) override;
  int Export(const std::string& game, const std::string* type, const ExportRow& row, std::string* error) override;
  int SchemaVersion() override;
  bool CheckWrite(std::string* error) override;

 private:
  class Reader;
  struct PendingScore;
  // Writes a group of scores in one transaction on the writer (whose mutex the caller holds):
  // true when it committed; false with every score's result kError when it did not. *rowFailed
  // says a score's own insert failed (rather than the transaction).
  bool CommitGroup(const std::vector<PendingScore*>& group, bool* rowFailed);
  // Commits a group of scores as one transaction where it can; sets each score's result.
  void CommitScores(const std::vector<PendingScore*>& group);
  SqliteStore() = default;
  sqlite3* LeaseReader(std::unique_lock<std::mutex>* writerLock);
  // Runs `body` on the writer in one transaction, committed when it returns true, else rolled
  // back. False with *error set when the transaction failed or `body` set *error.
  bool Write(const std::function<bool(sqlite3*)>& body, std::string* error);
  void ReturnReader(sqlite3* db);

  std::string mPath;
  bool mPrivate = false;  // ":memory:": readers share the writer's connection
  // How long a statement waits for a lock another process holds before it gives up: short, as
  // a request waits with it and the player can send the score again.
  int mBusyMilliseconds = 1000;
  std::mutex mWriterMutex;
  sqlite3* mWriter = nullptr;
  // The scores waiting for the commit under way to end; the first of them commits the next group.
  std::mutex mPendingMutex;
  std::condition_variable mPendingDone;
  std::vector<PendingScore*> mPending;
  bool mCommitting = false;
  std::mutex mReadersMutex;
  std::vector<sqlite3*> mIdleReaders;
};

}  // namespace hiscore
