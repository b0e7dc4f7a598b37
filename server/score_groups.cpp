#include "score_groups.h"

#include <utility>

namespace hiscore {

void ScoreGroups::Add(GroupedScore score, Answer answer) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWaiting == nullptr) mWaiting = std::make_shared<Batch>();
    mWaiting->scores.push_back(std::move(score));
    mWaiting->answers.push_back(std::move(answer));
    start = !mWriting;
    mWriting = true;
  }
  if (start) StartWrite();
}

void ScoreGroups::StartWrite() {
  std::shared_ptr<Batch> batch;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    batch = std::move(mWaiting);
    if (batch == nullptr) {  // answered already, by a deadline that passed meanwhile
      mWriting = false;
      return;
    }
  }
  bool queued = mRun(
      [this, batch] {
        mWrite(&batch->scores);
        if (Finish(batch, End::kWritten)) Ended();
      },
      [this, batch] {
        // The database has not answered for a whole deadline: the scores that came meanwhile
        // are answered now too, rather than after up to another deadline behind this write.
        if (!Finish(batch, End::kLate)) return;
        std::shared_ptr<Batch> waiting;
        {
          std::lock_guard<std::mutex> lock(mMutex);
          waiting = std::move(mWaiting);
        }
        if (waiting != nullptr) Finish(waiting, End::kLate);
        Ended();
      },
      batch->since);
  if (!queued && Finish(batch, End::kQueueFull)) Ended();
}

bool ScoreGroups::Finish(const std::shared_ptr<Batch>& batch, End end) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (batch->answered) return false;
    batch->answered = true;
  }
  // Past its deadline the write may still be filling the scores in: the late answers read none.
  static const GroupedScore kUnwritten;
  for (size_t i = 0; i < batch->answers.size(); ++i) {
    batch->answers[i](end, end == End::kWritten ? batch->scores[i] : kUnwritten);
  }
  return true;
}

void ScoreGroups::Ended() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWaiting == nullptr) {
      mWriting = false;
      return;
    }
  }
  // Queued again rather than written on this thread: a busy service must not hold one store
  // thread from the other calls waiting.
  StartWrite();
}

}  // namespace hiscore
