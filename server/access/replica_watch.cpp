// Looking at the read database.
#include "replica_watch.h"

#include <cstdio>
#include <utility>

#include "base/log.h"

namespace hiscore {
namespace {

// Where `store` stands in its replication: false with why when it cannot be read.
bool Read(Store* store, Store::ReplicationState* state, std::string* why) {
  StoreStatus read = store->Replication(state);
  if (!read.ok()) *why = read.why();
  return read.ok();
}

}  // namespace

ReplicaWatch::ReplicaWatch(Store* primary, Store* replica, std::chrono::milliseconds maxLag,
                           std::chrono::milliseconds every)
    : ReplicaWatch([primary](Store::ReplicationState* state, std::string* why) { return Read(primary, state, why); },
                   [replica](Store::ReplicationState* state, std::string* why) { return Read(replica, state, why); },
                   [replica] { replica->DropConnections(); }, maxLag, every) {}

ReplicaWatch::ReplicaWatch(ReadState primary, ReadState replica, std::function<void()> dropReplica,
                           std::chrono::milliseconds maxLag, std::chrono::milliseconds every)
    : mPrimary(std::move(primary)),
      mReplica(std::move(replica)),
      mDropReplica(std::move(dropReplica)),
      mMaxLag(maxLag),
      mEvery(every) {}

ReplicaWatch::~ReplicaWatch() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  mWake.notify_all();
  if (mThread.joinable()) mThread.join();
}

void ReplicaWatch::Start() { mThread = std::thread([this] { Run(); }); }

void ReplicaWatch::Run() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStopping) {
    lock.unlock();
    Look(StoreClock::now() + mEvery * 2);
    lock.lock();
    mWake.wait_for(lock, mEvery, [this] { return mStopping; });
  }
}

ReplicaWatch::Verdict ReplicaWatch::verdict() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mVerdict;
}

double ReplicaWatch::lagSeconds() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLag;
}

std::string ReplicaWatch::Explain() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCause;
}

ReplicaWatch::Verdict ReplicaWatch::Judge(uint64_t position, StoreClock::time_point now) {
  // The latest look at which the primary's log was no further than what the standby replayed.
  StoreClock::time_point caughtUp = StoreClock::time_point::min();
  for (auto p = mPrimaryPositions.rbegin(); p != mPrimaryPositions.rend(); ++p) {
    if (p->second <= position) {
      caughtUp = p->first;
      break;
    }
  }
  if (caughtUp == StoreClock::time_point::min()) {
    // Behind every position kept: at least as far behind as the oldest.
    caughtUp = mPrimaryPositions.front().first;
  }
  mLag = std::chrono::duration<double>(now - caughtUp).count();
  return now - caughtUp > mMaxLag ? Verdict::kBehind : Verdict::kServing;
}

ReplicaWatch::Verdict ReplicaWatch::Look(StoreClock::time_point deadline) {
  Store::ReplicationState primary, replica;
  std::string primaryWhy, replicaWhy;
  bool primaryRead, replicaRead;
  StoreClock::time_point at;
  {
    CallDeadlineScope scope(deadline);
    // The primary first: the standby's position read after it can only be further on.
    primaryRead = mPrimary(&primary, &primaryWhy);
    if (primaryRead && primary.standby) {
      primaryRead = false;
      primaryWhy = "the primary's address reached a standby";
    }
    at = now();
    replicaRead = mReplica(&replica, &replicaWhy);
  }

  std::lock_guard<std::mutex> lock(mMutex);
  if (primaryRead) {
    mPrimaryIdentity = primary.identity;
    mPrimaryPositions.emplace_back(at, primary.position);
    // Kept back to the first one past twice the bound: a standby behind every position kept is
    // then known to be at least that far behind.
    const auto kept = mMaxLag * 2 + std::chrono::seconds(10);
    while (mPrimaryPositions.size() > 2 && at - mPrimaryPositions[1].first > kept) mPrimaryPositions.pop_front();
  }
  Verdict was = mVerdict;
  std::string cause;
  if (!replicaRead) {
    mVerdict = Verdict::kDown;
    mLag = -1;
    cause = "it does not answer (" + replicaWhy + ")";
  } else if (replica.identity.empty() && !mPrimaryIdentity.empty()) {
    // A standby made before the primary's tables were, that has not replayed them yet.
    mVerdict = Verdict::kBehind;
    mLag = -1;
    cause = "it has not replayed the primary's tables yet";
  } else if (!mPrimaryIdentity.empty() && replica.identity != mPrimaryIdentity) {
    mVerdict = Verdict::kForeign;
    mLag = -1;
    cause = "it is not a copy of the primary's database (another identity)";
  } else if (!replica.standby) {
    mVerdict = Verdict::kPromoted;
    mLag = -1;
    cause = "it is no longer a standby (promoted)";
  } else if (mPrimaryIdentity.empty() || mPrimaryPositions.empty()) {
    // The primary has not answered since the start: nothing to hold the standby against.
    mVerdict = Verdict::kUnknown;
    cause = "the primary has not answered (" + primaryWhy + ")";
  } else if (!primaryRead) {
    // The primary does not answer now: the standby is judged on the positions seen, and keeps
    // its verdict while they say nothing newer. Reads sent to the primary would fail.
    if (was != Verdict::kServing) mVerdict = Judge(replica.position, mPrimaryPositions.back().first);
  } else {
    mVerdict = Judge(replica.position, at);
    if (mVerdict == Verdict::kBehind) {
      char text[96];
      std::snprintf(text, sizeof text, "it is %.1f s behind the primary", mLag);
      cause = text;
    }
  }
  if (mVerdict != was) {
    if (mVerdict == Verdict::kServing) {
      LogLine("reads: the read database serves the reads of lists and boards");
    } else if (mVerdict != Verdict::kUnknown) {
      LogLine("reads: the read database is left alone, reads go to the primary: " + cause);
    }
  }
  // A standby promoted, or a copy of another database, may have been reached through a
  // multi-host address that also names a right one: its connections are made again to find it.
  if (mVerdict == Verdict::kPromoted || mVerdict == Verdict::kForeign) mDropReplica();
  mCause = cause;
  return mVerdict;
}

}  // namespace hiscore
