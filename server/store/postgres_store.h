// The PostgreSQL store, through libpq: several service processes share one database. What makes
// that safe lives in the database, not in a process: a unique key on game and GUID (a score is
// inserted or nothing happens), a primary key on game and account name (a name is claimed once),
// ranks read from the committed rows, so every process gives the same lists, and the limits on
// submissions and wrong passwords counted in a table all processes share.
//
// Connections come and go with the database: each is made with every session setting in its
// connection options (so no restart or failover can leave one without them), one found broken is
// dropped, and a statement that found its idle connection broken is tried once more on a new one
// where that is safe (reads, and the inserts that are idempotent).
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rank_floors.h"
#include "store.h"

namespace hiscore {

class PostgresStore : public Store {
 public:
  // Connects with the libpq connection URI or key=value string, makes or moves forward the
  // tables. Refuses a database whose encoding cannot hold every text a game sends.
  static std::unique_ptr<Store> Open(const std::string& conninfo, std::string* why, bool* created,
                                     const StoreTimeouts& timeouts);
  // A store for reads only, on a database that may be a standby: nothing is made or written,
  // and no connection is made until the first call.
  static std::unique_ptr<Store> OpenForReads(const std::string& conninfo, const StoreTimeouts& timeouts);
  ~PostgresStore() override;

  AddResult AddScore(const std::string& game, const std::string& type, const StoredScore& score,
                     std::string* error) override;
  AddResult AddRankedScore(const std::string& game, const std::string& type, const StoredScore& score, int within,
                           int* rank, std::string* error) override;
  bool WritesGroups() const override { return true; }
  void AddRankedScores(std::vector<GroupedScore>* group) override;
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
  bool Replication(ReplicationState* state, std::string* error) override;
  void DropConnections() override;
  bool VersionsLists() const override { return true; }
  bool ListVersion(const std::string& game, const std::string& type, std::string* version,
                   std::string* error) override;
  bool VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                       std::vector<StoredScore>* scores, std::string* version, std::string* error) override;
  bool SharesLimits() const override { return true; }
  int64_t ReserveEvent(const std::string& key, int perMinute, int64_t now, std::string* error) override;
  void ReleaseEvent(int64_t id) override;

  class Connection;  // one leased connection

 private:
  PostgresStore() = default;
  // A connection: an idle one unless `fresh`, else a new one. Null with *why when none can be
  // had by the call's deadline.
  PGconn* Lease(bool fresh, bool* reused, std::string* why);
  // Gives a connection back; a broken one is closed, and with it the idle ones, which were made
  // before whatever broke it.
  void Return(PGconn* db, bool broken);
  // Runs `body` on a connection; when the connection was an idle one found broken (a restart, a
  // failover, a terminated session), and `retry` says that is safe, runs it once more on a new one.
  template <typename Body>
  void Attempt(bool retry, Body body);
  // AddScore; with `rank`, the rank of a score it inserts is read by the same statement. Scores
  // sent at the same time are written together (WriteScores).
  AddResult AddScoreAndRank(const std::string& game, const std::string& type, const StoredScore& score, int within,
                            int* rank, std::string* error);
  struct PendingScore;  // a score waiting to be written with those sent beside it
  // Writes a group of scores, no GUID of a game twice, by one statement (one round trip, one
  // commit); sets each one's result. Scores the statement cannot write are written one by one.
  void WriteScores(const std::vector<PendingScore*>& group);
  // Writes the group by one statement: false when the database refused it (each then needs
  // writing on its own); on a failure to reach the database, true with each score's error set.
  bool WriteGroup(const std::vector<PendingScore*>& group);

  std::string mConninfo;
  StoreTimeouts mTimeouts;
  // Connections are made when needed, up to this many (StoreConcurrency()), and kept.
  const size_t mMaxConnections = static_cast<size_t>(StoreConcurrency());
  std::mutex mMutex;
  std::condition_variable mReturned;
  std::vector<PGconn*> mIdle;
  size_t mOpen = 0;
  // The scores waiting to be written, and how many groups are being written. A caller that
  // finds fewer than kGroupsAtOnce under way writes what waits, its own score among them.
  std::mutex mPendingMutex;
  std::condition_variable mPendingDone;
  std::vector<PendingScore*> mPending;
  int mWriting = 0;
  // Where the modes' lists end, as the groups' statements found it.
  RankFloors mRankFloors;
};

}  // namespace hiscore
