/*
 * Builds the service's store layer on a RoutedStore and hands that routed store, through lambdas,
 * to the limit counter, the shared version reads and the score groups. Their work is sent to
 * RunFrom, which runs it on the store pool or inline. Written scores drop their cached lists
 * before the answer goes out. List reads use KeptList, then ReadList, then KeepList, with
 * ReadList's ticket carried to KeepList. Until KeepLists is called, mLists is null and every list
 * method keeps or finds nothing.
 */
#include "store_access.h"

#include <utility>

namespace hiscore {

// Members are built in the header's declaration order, so mRouted exists before mAbilities reads
// its abilities and before mLimits takes its address.
StoreAccess::StoreAccess(const Parts& parts)
    : mPool(parts.pool),
      mRouted(parts.primary, parts.reads, parts.metrics, parts.retryReplicaAfter, parts.watch),
      mAbilities(mRouted.Abilities()),
      mLimits(&mRouted),
      mListVersions(
          [this](const std::string& game, const std::string& type, std::string* version, std::string* error) {
            // A failed read puts its cause in *error; the returned bool always equals read.ok().
            StoreStatus read = mRouted.ListVersion(game, type, version);
            if (!read.ok()) *error = read.why();
            return read.ok();
          },
          [this](std::function<void()> work, std::function<void()> late, StoreClock::time_point since) {
            // `since` is passed on so that a shared read's deadline counts from its first request,
            // not from when the read was handed in.
            return RunFrom(std::move(work), std::move(late), since);
          }),
      mScoreGroups([this](std::vector<GroupedScore>* group) { mRouted.AddScores(group); },
                   [this](std::function<void()> work, std::function<void()> late, StoreClock::time_point since) {
                     return RunFrom(std::move(work), std::move(late), since);
                   }) {}

// Without a pool, `work` runs on the caller's thread, `late` is never called, and the result is
// always true.
bool StoreAccess::RunFrom(std::function<void()> work, std::function<void()> late, StoreClock::time_point since) {
  if (mPool == nullptr) {
    work();
    return true;
  }
  return mPool->Run(std::move(work), std::move(late), since);
}

bool StoreAccess::Run(std::function<void()> work, std::function<void()> late) {
  return RunFrom(std::move(work), std::move(late), StoreClock::now());
}

std::chrono::milliseconds StoreAccess::deadline() const {
  return mPool == nullptr ? std::chrono::milliseconds(0) : mPool->deadline();
}

void StoreAccess::AddScore(GroupedScore score, ScoreGroups::Answer answer) {
  mScoreGroups.Add(std::move(score), [this, answer](ScoreGroups::End end, const GroupedScore& written) {
    // Committed: the lists it joins are read again before this reply lets the player ask.
    if (end == ScoreGroups::End::kWritten && written.result == AddResult::kStored && mLists != nullptr) {
      mLists->Drop(written.game, written.type);
    }
    answer(end, written);
  });
}

std::shared_ptr<const std::string> StoreAccess::KeptList(const ListCache::Key& key, const std::string& account,
                                                         std::string* version) {
  version->clear();
  if (mLists == nullptr) return nullptr;
  // An entry kept for the cache's age answers at once with *version empty. A versioned entry is
  // tried only on a store that versions lists, and it sets *version for the caller to check.
  if (std::shared_ptr<const std::string> kept = mLists->Find(key, account)) return kept;
  if (!mAbilities.versionsLists) return nullptr;
  return mLists->FindVersioned(key, account, version);
}

void StoreAccess::ListVersion(const std::string& game, const std::string& type, ListVersionReads::Answer answer) {
  mListVersions.Version(game, type, std::move(answer));
}

StoreStatus StoreAccess::ReadList(const ListCache::Key& key, std::vector<StoredScore>* scores, std::string* version,
                                  ListCache::Ticket* ticket) {
  // Kept with the version read before it, on a store whose versions every process's writes change.
  bool versioned = mLists != nullptr && mAbilities.versionsLists;
  // Taken before the read: a list read while a write drops it is not kept.
  *ticket = mLists != nullptr ? mLists->BeforeRead() : ListCache::Ticket();
  version->clear();
  if (versioned) return mRouted.VersionedScores(key.game, key.type, key.since, key.limit, scores, version);
  // An unversioned read leaves *version empty, so KeepList keeps the list for the cache's age.
  return mRouted.List(key.game, &key.type, key.since, 0, key.limit, scores);
}

void StoreAccess::KeepList(const ListCache::Key& key, const ListCache::Ticket& ticket,
                           std::shared_ptr<const std::string> reply, std::vector<std::string> accounts,
                           const std::string& version) {
  if (mLists != nullptr) mLists->Put(key, ticket, std::move(reply), std::move(accounts), version);
}

}  // namespace hiscore
