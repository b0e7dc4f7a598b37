// The threads that run the service's store calls, so that a slow or stalled database never holds
// an HTTP event thread: a page that needs no store is answered at once whatever the database is
// doing. The queue is bounded, and every call has a deadline: a call still waiting, or still
// running, when its deadline passes is answered by its `late` handler instead (a "message" the
// game keeps its score on, or a 503), so a client hears back within about the deadline even
// while a database does not answer at all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "store/call_deadline.h"

namespace hiscore {

// Of two parties that race to answer one request (the work and its deadline), the first to
// Take() answers; the other gets false and stays silent.
class AnswerOnce {
 public:
  bool Take() { return !mTaken.exchange(true); }

 private:
  std::atomic<bool> mTaken{false};
};

class StorePool {
 public:
  // `threads` threads; at most `queueLimit` calls waiting for a thread (a call answered late
  // leaves the queue at its deadline); each call's deadline is `deadline`
  // after it is handed in.
  StorePool(int threads, size_t queueLimit, std::chrono::milliseconds deadline);
  ~StorePool();  // Stop(), waiting as long as the calls under way take
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  // Runs `work` on a pool thread, with the call's deadline as this thread's CallDeadline(). When
  // `work` has not returned by the deadline, `late` is called once, on the pool's timer thread;
  // a call still waiting is then never run, one running goes on to its end (both must answer
  // through an AnswerOnce). False, and neither is called, when the queue is full or the pool has
  // stopped. The deadline counts from `since`: for work done for requests that waited before it
  // was handed in, the time the first of them came.
  bool Run(std::function<void()> work, std::function<void()> late, StoreClock::time_point since = StoreClock::now());

  // Ends the pool: calls still waiting get `late` at once, on the calling thread; the ones running
  // finish. True once every thread has ended; false when a call was still running after `limit`
  // (a database that does not answer can hold one): the threads are then left running, and the
  // caller must end the process rather than destroy what they use.
  bool Stop(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

  // Calls waiting for a thread, and calls running now.
  size_t waiting() const;
  size_t running() const;
  // Calls answered by their `late` handler at the deadline, and calls refused as the queue was
  // full, since the start.
  uint64_t late() const { return mLate.load(std::memory_order_relaxed); }
  uint64_t refused() const { return mRefused.load(std::memory_order_relaxed); }
  std::chrono::milliseconds deadline() const { return mDeadline; }

 private:
  struct Call;
  void Work();
  void Watch();

  const size_t mQueueLimit;
  const std::chrono::milliseconds mDeadline;
  mutable std::mutex mMutex;
  std::condition_variable mWake;       // a call to run, or the stop
  std::condition_variable mWatchWake;  // a deadline to watch, or the stop
  std::condition_variable mIdle;       // a call has ended
  std::deque<std::shared_ptr<Call>> mQueue;    // waiting, oldest first
  std::deque<std::shared_ptr<Call>> mWatched;  // by deadline, soonest first: every call not yet past it
  size_t mRunning = 0;
  bool mStopping = false;
  std::vector<std::thread> mThreads;
  std::thread mWatcher;
  std::atomic<uint64_t> mLate{0};
  std::atomic<uint64_t> mRefused{0};
};

}  // namespace hiscore
