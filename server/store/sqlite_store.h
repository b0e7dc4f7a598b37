// The SQLite store: one file, one writing connection behind a mutex, and reading connections of
// their own (WAL mode), so a write that waits for a lock or for the disk never holds up a list.
// A group of scores handed in (AddScores) is committed in one transaction, one wait for the disk
// for the group. It shares no limits and versions no lists: one process on one file counts the
// limits and drops the lists it keeps itself (Abilities() is none).
//
// Its calls are written in one file each by what they do: sqlite_store.cpp (connections, the
// writer's transactions, the database's own calls), sqlite_schema.cpp, sqlite_score_writes.cpp,
// sqlite_score_reads.cpp, sqlite_accounts.cpp, sqlite_moderation.cpp, sqlite_export.cpp.
#pragma once

#include <sqlite3.h>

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

  void AddScores(std::vector<GroupedScore>* group) override;
  StoreStatus List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                   std::vector<StoredScore>* scores) override;
  StoreStatus Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) override;
  StoreStatus Modes(const std::string& game, std::vector<std::string>* modes) override;
  StoreStatus ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) override;
  StoreStatus RankOf(const std::string& game, const std::string& guid, int within, int* rank) override;
  StoreStatus PlaceOf(const std::string& game, const std::string& type, int64_t since, const std::string& account,
                      int64_t within, int64_t* place) override;
  // The board's reads (sqlite_board_reads.cpp).
  StoreStatus PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset, int limit,
                          std::vector<StoredScore>* scores) override;
  StoreStatus PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                            const std::string& account, int64_t within, int64_t* place) override;
  StoreStatus RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                        int64_t score, int64_t within, int64_t* count) override;
  StoreStatus Export(const std::string& game, const std::string* type, const ExportRow& row) override;
  StoreStatus Account(const std::string& game, const std::string& name, AccountRecord* account) override;
  StoreStatus AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                         const std::string& hash, int iterations) override;
  StoreStatus Banned(const std::string& game, const std::string& account, bool* banned) override;
  StoreStatus AccountHolding(const std::string& game, const std::string& name, std::string* account) override;
  StoreStatus Remove(const std::string& game, const std::string& guid, const std::string& reason,
                     StoredScore* removed) override;
  StoreStatus RemoveAccountScores(const std::string& game, const std::string& account, const std::string& reason,
                                  int64_t* removed, int64_t* action) override;
  StoreStatus ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                          int64_t* removed, int64_t* action) override;
  StoreStatus Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions) override;
  StoreStatus Restore(const std::string& game, int64_t removal, const std::string& reason,
                      int64_t* restored) override;
  StoreStatus SetBanned(const std::string& game, const std::string& account, bool banned,
                        const std::string& reason) override;
  StoreStatus RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                            const std::string& reason) override;
  StoreStatus SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                          const std::string& hash, int iterations, const std::string& reason) override;
  StoreStatus SchemaVersion(int* version) override;
  StoreStatus CheckWrite() override;

 private:
  // A reader connection for the length of one query, given back when it goes out of scope.
  class Reader {
   public:
    explicit Reader(SqliteStore* store) : mStore(store), mDb(store->LeaseReader(&mWriterLock)) {}
    ~Reader() {
      if (!mWriterLock.owns_lock()) mStore->ReturnReader(mDb);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    sqlite3* db() const { return mDb; }

   private:
    SqliteStore* mStore;
    std::unique_lock<std::mutex> mWriterLock;  // held instead when readers share the writer
    sqlite3* mDb;
  };
  // The body of a write: false (with *error set, or not) to roll it back.
  using WriteBody = std::function<bool(sqlite3* db, std::string* error)>;

  SqliteStore() = default;
  sqlite3* LeaseReader(std::unique_lock<std::mutex>* writerLock);
  void ReturnReader(sqlite3* db);
  // Runs `body` on the writer in one transaction, committed when it returns true with no error
  // set, else rolled back: kDone when it committed; else the failure, with the error `body` set
  // (SQLite's own when it set none).
  StoreStatus Write(const WriteBody& body);
  // Writes `group` (AddScores) on the writer, each score's result and status set.
  void WriteGroup(std::vector<GroupedScore>* group);
  // Writes the scores in one transaction on the writer (whose mutex the caller holds): true when
  // it committed; false with every score's result kError when it did not. *rowFailed says a
  // score's own insert failed (rather than the transaction).
  bool CommitGroup(const std::vector<GroupedScore*>& group, bool* rowFailed);
  // Reads the rank of each score of `group` stored (now or before): 0 when it cannot be read.
  void ReadRanks(std::vector<GroupedScore>* group);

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
