// The one layer between the service and its store: what the service does with the store beyond
// single calls, written once for both databases. It is told once, when built, what its store can
// do (StoreAbilities), and from then on the service asks it, not the store:
//   - scores are written in groups (ScoreGroups): those handed in while a group is being written
//     go together in the next, one commit for them all;
//   - the requests that want a mode's list version at the same time share one read
//     (ListVersionReads);
//   - score lists are kept in memory (ListCache), under their version on a store that versions
//     them, else for the cache's age;
//   - the limits are counted in the database when it keeps them, else, or while it fails, here
//     (SharedLimits);
//   - reads of lists and boards go to a read database when one is named and serving, back to the
//     primary when it does not answer (RoutedStore), and every call is timed for the metrics.
// Calls run on the store pool, under its deadline; without a pool (tests, tools) on the caller's
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "list_cache.h"
#include "list_version_reads.h"
#include "routed_store.h"
#include "score_groups.h"
#include "shared_limits.h"
#include "store_pool.h"
#include "throttle.h"

namespace hiscore {

class StoreAccess {
 public:
  // What it is built on. Everything given outlives it.
  struct Parts {
    Store* primary = nullptr;             // the database written to
    Store* reads = nullptr;               // a read database (a standby), or null
    const ReplicaWatch* watch = nullptr;  // how the read database stands, or null: used whenever it answers
    ServiceMetrics* metrics = nullptr;    // or null: nothing is counted
    StorePool* pool = nullptr;            // or null: calls run on the caller's thread
    std::chrono::milliseconds retryReplicaAfter = std::chrono::seconds(10);
  };
  explicit StoreAccess(const Parts& parts);
  StoreAccess(const StoreAccess&) = delete;
  StoreAccess& operator=(const StoreAccess&) = delete;

  // The store for calls made one at a time: routed and timed.
  Store* store() { return &mRouted; }
  const StoreAbilities& abilities() const { return mAbilities; }
  // 1 reads go to the read database, 0 they go to the primary for now, -1 there is none.
  int replicaUp() const { return mRouted.replicaUp(); }

  // ---- Running calls ----

  // Runs `work` on the store pool, or `late` instead at the call's deadline (StorePool::Run);
  // false, calling neither, when the queue is full. Without a pool, runs `work` here.
  bool Run(std::function<void()> work, std::function<void()> late);
  // The pool's deadline for a call; zero without a pool.
  std::chrono::milliseconds deadline() const;

  // ---- Scores ----

  // Hands a score in to be written with the others waiting (ScoreGroups::Add); once written and
  // committed, the lists it joins are dropped from memory before `answer` is called.
  void AddScore(GroupedScore score, ScoreGroups::Answer answer);

  // ---- Lists ----

  // Keeps score lists in `lists` (which outlives it); none are kept until it is called.
  void KeepLists(ListCache* lists) { mLists = lists; }
  // The reply kept for `key` (the list as `account` asks for it), or null. With *version empty
  // it may be sent at once; else only once the mode's version is found to be *version.
  std::shared_ptr<const std::string> KeptList(const ListCache::Key& key, const std::string& account,
                                              std::string* version);
  // Calls `answer` with the version of a mode's lists, read after this call (ListVersionReads).
  void ListVersion(const std::string& game, const std::string& type, ListVersionReads::Answer answer);
  // A list as it goes into memory: read from the top, with the version of the mode's lists when
  // they are kept under versions (*version empty otherwise), and the ticket KeepList needs.
  StoreStatus ReadList(const ListCache::Key& key, std::vector<StoredScore>* scores, std::string* version,
                       ListCache::Ticket* ticket);
  // Keeps the reply made of a list ReadList read; `accounts` are those whose rows it holds.
  void KeepList(const ListCache::Key& key, const ListCache::Ticket& ticket, std::shared_ptr<const std::string> reply,
                std::vector<std::string> accounts, const std::string& version);

  // ---- Limits ----

  // Counts one event against a limit (SharedLimits::Reserve).
  bool Reserve(Throttle& local, int perMinute, const std::string& key, int64_t now, int64_t* token) {
    return mLimits.Reserve(local, perMinute, key, now, token);
  }
  void Release(Throttle& local, const std::string& key, int64_t token) { mLimits.Release(local, key, token); }
  // Whether a limit's count needs a store call (a database that keeps them), rather than
  // memory alone.
  bool limitsInDatabase() const { return mAbilities.sharesLimits; }
  // Why the limits are counted in this process for now, "" while the database counts them.
  std::string limitsCountedHereBecause() const { return mLimits.localCause(); }

 private:
  // Runs `work` on the pool from `since`, or here without one.
  bool RunFrom(std::function<void()> work, std::function<void()> late, StoreClock::time_point since);

  StorePool* const mPool;
  RoutedStore mRouted;
  const StoreAbilities mAbilities;
  SharedLimits mLimits;
  ListVersionReads mListVersions;
  ScoreGroups mScoreGroups;
  ListCache* mLists = nullptr;
};

}  // namespace hiscore
