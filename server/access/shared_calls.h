// One store call shared by the requests that want it at the same time, without a thread each: per
// key, one call is queued or under way; requests that come meanwhile join the batch waiting
// behind it, which the next call serves whole. Each batch is answered exactly once: by its call,
// at its deadline (counted from its first request, and taking the batch waiting behind it with
// it), or at once when its call cannot be queued. Under load one call on one store thread then
// serves every request that came while the last one ran, where each would otherwise hold a store
// thread and make a round trip of its own.
//
// `Batch` is what one call serves: the requests' inputs and answers, and room for the call's
// results. It is filled by `join` under the lock, read by `call` on a store thread (no request
// joins it once its call is queued), and handed to `answer` once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "store/call_deadline.h"

namespace hiscore {

template <typename Key, typename Batch>
class SharedCalls {
 public:
  // How a batch's wait ended: its call ran, or its deadline passed first, or it could not be queued.
  enum class End { kCalled, kLate, kQueueFull };
  // Runs `work` on a store thread, or `late` instead at the call's deadline, counted from `since`
  // (StorePool::Run); false, calling neither, when it cannot be queued.
  using Run =
      std::function<bool(std::function<void()> work, std::function<void()> late, StoreClock::time_point since)>;
  // Makes the call for `key`'s batch, on the store thread.
  using Call = std::function<void(const Key& key, Batch* batch)>;
  // Answers every request of a batch. Past its deadline the call may still be filling the batch
  // in: a batch answered kLate or kQueueFull must not be read for results.
  using Answer = std::function<void(const Key& key, Batch* batch, End end)>;

  SharedCalls(Run run, Call call, Answer answer)
      : mRun(std::move(run)), mCall(std::move(call)), mAnswer(std::move(answer)) {}
  SharedCalls(const SharedCalls&) = delete;
  SharedCalls& operator=(const SharedCalls&) = delete;

  // Adds a request to `key`'s waiting batch (`join` adds it, under the lock), and starts a call
  // when none is queued or under way for `key`.
  template <typename Join>
  void Add(const Key& key, Join join) {
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      Stream& stream = mStreams[key];
      if (stream.waiting == nullptr) stream.waiting = std::make_shared<Waiting>();
      join(&stream.waiting->batch);
      start = !stream.calling;
      stream.calling = true;
    }
    if (start) StartCall(key);
  }

 private:
  struct Waiting {
    StoreClock::time_point since = StoreClock::now();  // when its first request came
    Batch batch;
    bool answered = false;
  };
  struct Stream {
    bool calling = false;              // a call is queued or under way
    std::shared_ptr<Waiting> waiting;  // came since it began: for the next call
  };

  // Queues a call for the batch waiting on `key`.
  void StartCall(const Key& key) {
    std::shared_ptr<Waiting> waiting;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      waiting = std::move(mStreams[key].waiting);
      if (waiting == nullptr) {  // answered already, by a deadline that passed meanwhile
        mStreams.erase(key);
        return;
      }
    }
    // Every request of the batch came before its call is queued, so before the call begins.
    bool queued = mRun(
        [this, key, waiting] {
          mCall(key, &waiting->batch);
          Finish(key, waiting, End::kCalled);
        },
        [this, key, waiting] { FinishLate(key, waiting); }, waiting->since);
    if (!queued) Finish(key, waiting, End::kQueueFull);
  }

  // Answers `waiting`, the batch of `key`'s call, unless its deadline answered it; then starts
  // the next call when requests wait. The stream's state is settled before the answer: once the
  // last request is answered its owner may end, so nothing here is touched after it unless
  // requests still wait.
  void Finish(const Key& key, const std::shared_ptr<Waiting>& waiting, End end) {
    bool next = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (waiting->answered) return;
      waiting->answered = true;
      auto stream = mStreams.find(key);
      next = stream->second.waiting != nullptr;
      if (!next) mStreams.erase(stream);
    }
    mAnswer(key, &waiting->batch, end);
    // Queued again rather than made on this thread: a busy key must not hold one store thread
    // from the other calls waiting.
    if (next) StartCall(key);
  }

  // The database has not answered `waiting`'s call for a whole deadline: the requests that came
  // meanwhile are answered now too, rather than after up to another deadline behind this call.
  // The next request begins a new call; this one goes on to its end and answers no one.
  void FinishLate(const Key& key, const std::shared_ptr<Waiting>& waiting) {
    std::shared_ptr<Waiting> behind;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (waiting->answered) return;
      waiting->answered = true;
      auto stream = mStreams.find(key);
      behind = std::move(stream->second.waiting);
      if (behind != nullptr) behind->answered = true;
      mStreams.erase(stream);
    }
    mAnswer(key, &waiting->batch, End::kLate);
    if (behind != nullptr) mAnswer(key, &behind->batch, End::kLate);
  }

  const Run mRun;
  const Call mCall;
  const Answer mAnswer;
  std::mutex mMutex;
  std::map<Key, Stream> mStreams;
};

}  // namespace hiscore
