// The store as the running service uses it: every call timed and its failures counted for the
// metrics, and, when a read database is named, the reads of lists and boards sent there. Writes,
// the account and ban checks and the rank of a new submission stay on the primary, which alone
// is sure to hold what was just written. A read the read database does not answer goes to the
// primary (ReadFallback), and while the read database is behind, promoted or not the primary's
// copy (ReplicaWatch), reads go to the primary without trying it.
#pragma once

#include <chrono>

#include "metrics/service_metrics.h"
#include "read_fallback.h"
#include "replica_watch.h"
#include "store/call_deadline.h"
#include "store/store_wrapper.h"

namespace hiscore {

class RoutedStore : public StoreWrapper {
 public:
  // `reads` may be null: everything goes to `primary`; `metrics` may be null: nothing is counted;
  // `watch` may be null: the read database is used whenever it answers. What is given outlives it.
  RoutedStore(Store* primary, Store* reads, ServiceMetrics* metrics,
              std::chrono::milliseconds retryReplicaAfter = std::chrono::seconds(10), const ReplicaWatch* watch = nullptr);

  // 1 reads go to the read database, 0 they go to the primary for now, -1 there is none.
  int replicaUp() const { return mReads == nullptr ? -1 : ReplicaServing() && mFallback.replicaUp() ? 1 : 0; }

  // Timed as the scores' calls, each as long as its group took, so that the figures count scores
  // whether they were written alone or together.
  void AddScores(std::vector<GroupedScore>* group) override;
  // The reads a read database may answer.
  StoreStatus List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                   std::vector<StoredScore>* scores) override;
  StoreStatus Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) override;
  StoreStatus Modes(const std::string& game, std::vector<std::string>* modes) override;
  StoreStatus ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) override;
  StoreStatus PlaceOf(const std::string& game, const std::string& type, int64_t since, const std::string& account,
                      int64_t within, int64_t* place) override;
  // The board's, read where the lists beside them are, "Find me"'s account too (AccountHolding
  // itself, the check of a name before a write, stays on the primary).
  StoreStatus PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset, int limit,
                          std::vector<StoredScore>* scores) override;
  StoreStatus PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                            const std::string& account, int64_t within, int64_t* place) override;
  StoreStatus RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer, int64_t score,
                        int64_t within, int64_t* count) override;
  StoreStatus AccountHoldingForPages(const std::string& game, const std::string& name, std::string* account) override;
  // A list's version is read where the list is: a version from one server and a list from
  // another would not belong together.
  StoreStatus ListVersion(const std::string& game, const std::string& type, std::string* version) override;
  StoreStatus VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                              std::vector<StoredScore>* scores, std::string* version) override;

 protected:
  // Every other call goes to the primary, timed.
  StoreStatus Around(StoreOp op, const std::function<StoreStatus()>& call) override;

 private:
  // Runs `read(store)` on the read database when there is one and it serves, else, or when it
  // does not answer, on the primary; timed where it ran.
  StoreStatus OnReads(StoreOp op, const std::function<StoreStatus(Store* store)>& read);
  void Timed(StoreTarget target, StoreOp op, StoreClock::time_point start, bool failed);
  bool ReplicaServing() const { return mWatch == nullptr || mWatch->serving(); }

  Store* mReads;
  ServiceMetrics* mMetrics;
  ReadFallback mFallback;
  const ReplicaWatch* mWatch;
};

}  // namespace hiscore
