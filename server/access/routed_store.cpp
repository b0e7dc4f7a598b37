// Routing and timing the store calls.
#include "routed_store.h"

namespace hiscore {

RoutedStore::RoutedStore(Store* primary, Store* reads, ServiceMetrics* metrics,
                         std::chrono::milliseconds retryReplicaAfter, const ReplicaWatch* watch)
    : StoreWrapper(primary), mReads(reads), mMetrics(metrics), mFallback(retryReplicaAfter), mWatch(watch) {}

// Records the seconds since `start` as a double: a call begun at 0 and timed 250 ms later reports
// 0.25. With no metrics nothing is recorded.
void RoutedStore::Timed(StoreTarget target, StoreOp op, StoreClock::time_point start, bool failed) {
  if (mMetrics == nullptr) return;
  mMetrics->StoreCall(target, op, failed, std::chrono::duration<double>(StoreClock::now() - start).count());
}

// Every store call not routed by name ends here and is timed as a primary call, failed or not; the
// status is returned unchanged.
StoreStatus RoutedStore::Around(StoreOp op, const std::function<StoreStatus()>& call) {
  StoreClock::time_point start = StoreClock::now();
  StoreStatus status = call();
  Timed(StoreTarget::kPrimary, op, start, status.failed());
  return status;
}

// When there is no read database, or the watch says it does not serve, the read goes to the
// primary without touching mFallback, so the replica's retry time does not move. Otherwise the
// replica try is timed as kReplica on its own. When it fails, the primary lambda overwrites
// `status`, so the caller gets the primary's result and not the replica's error.
StoreStatus RoutedStore::OnReads(StoreOp op, const std::function<StoreStatus(Store* store)>& read) {
  if (mReads == nullptr || !ReplicaServing()) return Around(op, [&] { return read(target()); });
  StoreStatus status;
  ReadFallback::Answered answered = mFallback.Run(
      [&](std::string* why) {
        StoreClock::time_point start = StoreClock::now();
        status = read(mReads);
        Timed(StoreTarget::kReplica, op, start, status.failed());
        if (status.failed()) *why = status.why();
        return !status.failed();
      },
      [&] { status = Around(op, [&] { return read(target()); }); });
  // Only a replica try that failed counts as a fall-back. Reads sent straight to the primary while
  // the replica rests (kPrimary) are not counted.
  if (answered == ReadFallback::Answered::kPrimaryAfterReplica && mMetrics != nullptr) mMetrics->ReadFellBack();
  return status;
}

void RoutedStore::AddScores(std::vector<GroupedScore>* group) {
  // One start for the whole group, then one kAddScore entry per score, each with the group's full
  // time and that score's own failure. For example, a group of three written in 40 ms gives three
  // entries of 0.04 s.
  StoreClock::time_point start = StoreClock::now();
  target()->AddScores(group);
  for (const GroupedScore& g : *group) Timed(StoreTarget::kPrimary, StoreOp::kAddScore, start, g.status.failed());
}

StoreStatus RoutedStore::List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                              std::vector<StoredScore>* scores) {
  return OnReads(StoreOp::kList, [&](Store* s) { return s->List(game, type, since, offset, limit, scores); });
}

StoreStatus RoutedStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) {
  return OnReads(StoreOp::kCount, [&](Store* s) { return s->Count(game, type, since, count); });
}

StoreStatus RoutedStore::Modes(const std::string& game, std::vector<std::string>* modes) {
  return OnReads(StoreOp::kModes, [&](Store* s) { return s->Modes(game, modes); });
}

StoreStatus RoutedStore::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) {
  return OnReads(StoreOp::kModeSizes, [&](Store* s) { return s->ModeSizes(game, sizes); });
}

StoreStatus RoutedStore::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                                 const std::string& account, int64_t within, int64_t* place) {
  return OnReads(StoreOp::kPlaceOf, [&](Store* s) { return s->PlaceOf(game, type, since, account, within, place); });
}

StoreStatus RoutedStore::PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset,
                                     int limit, std::vector<StoredScore>* scores) {
  // Player bests are counted under kList. PlayerPlaceOf and RowsAbove below are counted under
  // kPlaceOf, so these metrics do not tell board reads from list reads.
  return OnReads(StoreOp::kList, [&](Store* s) { return s->PlayerBests(game, type, since, offset, limit, scores); });
}

StoreStatus RoutedStore::PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                                       const std::string& account, int64_t within, int64_t* place) {
  return OnReads(StoreOp::kPlaceOf,
                 [&](Store* s) { return s->PlayerPlaceOf(game, type, since, account, within, place); });
}

StoreStatus RoutedStore::RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                                   int64_t score, int64_t within, int64_t* count) {
  return OnReads(StoreOp::kPlaceOf,
                 [&](Store* s) { return s->RowsAbove(game, type, since, perPlayer, score, within, count); });
}

StoreStatus RoutedStore::AccountHoldingForPages(const std::string& game, const std::string& name,
                                                std::string* account) {
  // Forwards to AccountHolding on whichever store OnReads picks.
  return OnReads(StoreOp::kAccount, [&](Store* s) { return s->AccountHolding(game, name, account); });
}

StoreStatus RoutedStore::ListVersion(const std::string& game, const std::string& type, std::string* version) {
  return OnReads(StoreOp::kListVersion, [&](Store* s) { return s->ListVersion(game, type, version); });
}

StoreStatus RoutedStore::VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                                         std::vector<StoredScore>* scores, std::string* version) {
  // Scores and version come from one call, so one store answers both.
  return OnReads(StoreOp::kList,
                 [&](Store* s) { return s->VersionedScores(game, type, since, limit, scores, version); });
}

}  // namespace hiscore
