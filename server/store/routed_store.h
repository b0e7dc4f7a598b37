// The store as the running service uses it: every call timed and its failures counted for the
// metrics, and, when a read database is named, the reads of lists and boards sent there. Writes,
// the account and ban checks and the rank of a new submission stay on the primary, which alone
// is sure to hold what was just written. A read the read database does not answer goes to the
// primary (ReadFallback), and while the read database is behind, promoted or not the primary's
// copy (ReplicaWatch), reads go to the primary without trying it.
#pragma once

#include <memory>

#include "metrics/service_metrics.h"
#include "store/call_deadline.h"
#include "store/read_fallback.h"
#include "store/replica_watch.h"
#include "store/store.h"

namespace hiscore {

class RoutedStore : public Store {
 public:
  // `reads` may be null: everything goes to `primary`; `metrics` may be null: nothing is counted;
  // `watch` may be null: the read database is used whenever it answers. What is given outlives it.
  RoutedStore(Store* primary, Store* reads, ServiceMetrics* metrics,
              std::chrono::milliseconds retryReplicaAfter = std::chrono::seconds(10), const ReplicaWatch* watch = nullptr);

  // 1 reads go to the read database, 0 they go to the primary for now, -1 there is none.
  int replicaUp() const { return mReads == nullptr ? -1 : ReplicaServing() && mFallback.replicaUp() ? 1 : 0; }

  AddResult AddScore(const std::string& game, const std::string& type, const StoredScore& score,
                     std::string* error) override;
  AddResult AddRankedScore(const std::string& game, const std::string& type, const StoredScore& score, int within,
                           int* rank, std::string* error) override;
  bool WritesGroups() const override { return mPrimary->WritesGroups(); }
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
  bool VersionsLists() const override { return mPrimary->VersionsLists(); }
  bool ListVersion(const std::string& game, const std::string& type, std::string* version,
                   std::string* error) override;
  bool VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                       std::vector<StoredScore>* scores, std::string* version, std::string* error) override;
  bool SharesLimits() const override { return mPrimary->SharesLimits(); }
  int64_t ReserveEvent(const std::string& key, int perMinute, int64_t now, std::string* error) override;
  void ReleaseEvent(int64_t id) override;

 private:
  // Runs `call` on the primary, timed; `call` returns true when the store failed.
  template <typename Call>
  void OnPrimary(StoreOp op, Call call);
  // Runs `read(store, why)` (true when it answered) on the read database when there is one,
  // else, or when it does not answer, on the primary.
  template <typename Read>
  void OnReads(StoreOp op, Read read);
  void Timed(StoreTarget target, StoreOp op, StoreClock::time_point start, bool failed);
  bool ReplicaServing() const { return mWatch == nullptr || mWatch->serving(); }

  Store* mPrimary;
  Store* mReads;
  ServiceMetrics* mMetrics;
  ReadFallback mFallback;
  const ReplicaWatch* mWatch;
};

}  // namespace hiscore
