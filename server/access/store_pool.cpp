// The store pool's threads and its deadline watcher. Every call has the same time to live, so
// the calls mostly reach their deadlines in the order they came in: one queue by deadline, into
// which a call counted from an earlier time is sorted from the back, is all the watcher needs.
#include "store_pool.h"

#include <algorithm>

namespace hiscore {

struct StorePool::Call {
  enum State { kWaiting, kRunning, kDone, kLate };
  std::function<void()> work;
  std::function<void()> late;
  StoreClock::time_point deadline;
  State state = kWaiting;
  bool lateCalled = false;
};

StorePool::StorePool(int threads, size_t queueLimit, std::chrono::milliseconds deadline)
    : mQueueLimit(queueLimit), mDeadline(deadline) {
  for (int i = 0; i < threads; ++i) mThreads.emplace_back([this] { Work(); });
  mWatcher = std::thread([this] { Watch(); });
}

StorePool::~StorePool() { Stop(); }

bool StorePool::Run(std::function<void()> work, std::function<void()> late, StoreClock::time_point since) {
  auto call = std::make_shared<Call>();
  call->work = std::move(work);
  call->late = std::move(late);
  call->deadline = since + mDeadline;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mStopping || mQueue.size() >= mQueueLimit) {
    if (!mStopping) mRefused.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  mQueue.push_back(call);
  auto at = mWatched.end();
  while (at != mWatched.begin() && (*(at - 1))->deadline > call->deadline) --at;
  bool soonest = at == mWatched.begin();
  mWatched.insert(at, call);
  mWake.notify_one();
  if (soonest) mWatchWake.notify_one();
  return true;
}

void StorePool::Work() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
    if (mQueue.empty()) return;  // stopping, and nothing left to run
    std::shared_ptr<Call> call = mQueue.front();
    mQueue.pop_front();
    call->state = Call::kRunning;
    ++mRunning;
    std::function<void()> work = std::move(call->work);
    lock.unlock();
    {
      CallDeadlineScope scope(call->deadline);
      work();
      work = nullptr;  // what it holds goes now, not when the next call comes
    }
    lock.lock();
    call->state = Call::kDone;
    if (!call->lateCalled) call->late = nullptr;
    --mRunning;
    mIdle.notify_all();
  }
}

void StorePool::Watch() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    while (!mWatched.empty() && (mWatched.front()->state == Call::kDone || mWatched.front()->lateCalled)) {
      mWatched.pop_front();
    }
    if (mWatched.empty()) {
      if (mStopping) return;
      mWatchWake.wait(lock);
      continue;
    }
    // While stopping too: a call running on past its deadline still gets its late answer.
    std::shared_ptr<Call> call = mWatched.front();
    if (StoreClock::now() < call->deadline) {
      mWatchWake.wait_until(lock, call->deadline);
      continue;
    }
    mWatched.pop_front();
    if (call->state == Call::kWaiting) {
      call->state = Call::kLate;
      call->work = nullptr;
      // Out of the queue at once: a call answered late no longer counts against its limit.
      // Calls mostly reach their deadlines in the order they came, so it is found near the front.
      mQueue.erase(std::find(mQueue.begin(), mQueue.end(), call));
    }
    call->lateCalled = true;
    mLate.fetch_add(1, std::memory_order_relaxed);
    std::function<void()> late = std::move(call->late);
    lock.unlock();
    if (late) late();
    late = nullptr;
    lock.lock();
  }
}

bool StorePool::Stop(std::chrono::milliseconds limit) {
  std::vector<std::function<void()>> unrun;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopping && mThreads.empty()) return true;
    mStopping = true;
    for (auto& call : mQueue) {
      if (call->state != Call::kWaiting) continue;
      call->state = Call::kLate;
      call->lateCalled = true;
      call->work = nullptr;
      unrun.push_back(std::move(call->late));
    }
    mQueue.clear();
  }
  mWake.notify_all();
  mWatchWake.notify_all();
  for (auto& late : unrun) {
    if (late) late();
  }
  unrun.clear();
  {
    std::unique_lock<std::mutex> lock(mMutex);
    bool idle = limit == std::chrono::milliseconds::max()
                    ? (mIdle.wait(lock, [this] { return mRunning == 0; }), true)
                    : mIdle.wait_for(lock, limit, [this] { return mRunning == 0; });
    if (!idle) return false;
  }
  for (auto& t : mThreads) t.join();
  mThreads.clear();
  {
    // The watcher may be waiting for the deadline of a call that has ended since.
    std::lock_guard<std::mutex> lock(mMutex);
    mWatchWake.notify_all();
  }
  if (mWatcher.joinable()) mWatcher.join();
  return true;
}

size_t StorePool::waiting() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mQueue.size();
}

size_t StorePool::running() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRunning;
}

}  // namespace hiscore
