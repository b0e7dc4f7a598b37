// Whether the read database may serve the reads of lists and boards. It may while it is a copy of
// the primary's database (the same identity: another database of the same tables would serve
// rows the primary never held), still a standby (one promoted has left the primary: its rows
// are no longer the primary's) and at most `maxLag` behind the primary. Looked at once a second
// from a thread of its own, so that no read waits for the look.
//
// How far behind: each look reads the primary's log position, then the standby's replayed
// position. A standby that has replayed past where the primary's log was at time t holds every
// change committed by t; the lag is the time since the latest such t. It reads the same when the
// standby stopped replaying and when it lost its primary, and it is 0 while the primary is idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "store/call_deadline.h"
#include "store/store.h"

namespace hiscore {

class ReplicaWatch {
 public:
  enum class Verdict {
    kUnknown,   // not looked at yet, or it has not answered since the start
    kServing,   // reads go there
    kBehind,    // further behind the primary than the bound
    kPromoted,  // no longer a standby
    kForeign,   // not a copy of the primary's database
    kDown,      // it does not answer
  };

  // Reads where a database stands (Store::Replication).
  using ReadState = std::function<bool(Store::ReplicationState* state, std::string* why)>;
  // `primary` and `replica` outlive it. Nothing runs until Start.
  ReplicaWatch(Store* primary, Store* replica, std::chrono::milliseconds maxLag,
               std::chrono::milliseconds every = std::chrono::seconds(1));
  // The same from the two reads and what drops the replica's connections (tests).
  ReplicaWatch(ReadState primary, ReadState replica, std::function<void()> dropReplica,
               std::chrono::milliseconds maxLag, std::chrono::milliseconds every = std::chrono::seconds(1));

  // The clock the lag is measured with; tests set their own before the first look.
  std::function<StoreClock::time_point()> now = [] { return StoreClock::now(); };
  ~ReplicaWatch();  // stops the thread
  ReplicaWatch(const ReplicaWatch&) = delete;
  ReplicaWatch& operator=(const ReplicaWatch&) = delete;

  // Looks once now, on the calling thread, each database's call bounded by `deadline`; the verdict.
  Verdict Look(StoreClock::time_point deadline);
  // Looks every `every` from a thread of its own until destroyed.
  void Start();

  bool serving() const { return verdict() == Verdict::kServing; }
  Verdict verdict() const;
  // How far behind the primary it was at the last look, in seconds; -1 when unknown.
  double lagSeconds() const;
  // The line the log has for the verdict (the cause with it).
  std::string Explain() const;

 private:
  void Run();
  // The verdict on a standby at `position` at `now`, from the primary's positions seen.
  Verdict Judge(uint64_t position, StoreClock::time_point now);

  const ReadState mPrimary;
  const ReadState mReplica;
  const std::function<void()> mDropReplica;
  const std::chrono::milliseconds mMaxLag;
  const std::chrono::milliseconds mEvery;

  mutable std::mutex mMutex;
  std::condition_variable mWake;
  bool mStopping = false;
  Verdict mVerdict = Verdict::kUnknown;
  std::string mCause;
  double mLag = -1;
  std::string mPrimaryIdentity;
  // The primary's log position at each look (time, position), oldest first.
  std::deque<std::pair<StoreClock::time_point, uint64_t>> mPrimaryPositions;
  std::thread mThread;
};

}  // namespace hiscore
