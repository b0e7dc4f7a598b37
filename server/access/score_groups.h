// Scores waiting to be written together, without a thread each: the one place where scores
// handed in by separate requests are gathered into one commit. A score handed in while a
// group is being written waits in memory for the next group, which takes every score that came
// meanwhile: one store thread, one statement and one commit then serve them all, where each
// score would otherwise hold a store thread of its own while it waited for its group.
#pragma once

#include <functional>
#include <vector>

#include "shared_calls.h"

#include "store/call_deadline.h"
#include "store/store.h"

namespace hiscore {

class ScoreGroups {
 public:
  // Writes a group, setting each score's result (Store::AddRankedScores).
  using Write = std::function<void(std::vector<GroupedScore>* group)>;
  // Runs `work` on a store thread, or `late` instead at the call's deadline, counted from `since`
  // (StorePool::Run); false, calling neither, when it cannot be queued.
  using Run =
      std::function<bool(std::function<void()> work, std::function<void()> late, StoreClock::time_point since)>;
  // How a score's wait ended: written (its result, rank and error are in `written`), or not at
  // all because its group's write did not end by the deadline, or could not be queued.
  enum class End { kWritten, kLate, kQueueFull };
  // Called once per score.
  using Answer = std::function<void(End end, const GroupedScore& written)>;

  ScoreGroups(Write write, Run run);
  ScoreGroups(const ScoreGroups&) = delete;
  ScoreGroups& operator=(const ScoreGroups&) = delete;

  // Hands in a score. `answer` is called once: on the store thread after its group's write, or
  // here when the write cannot be queued, or on the pool's timer thread when the write under way
  // for it, or the one before it, did not end by its deadline (the score may then be stored all
  // the same; sent again, it is found stored).
  void Add(GroupedScore score, Answer answer);

 private:
  // The scores one write takes, and their answers.
  struct Batch {
    std::vector<GroupedScore> scores;
    std::vector<Answer> answers;
  };
  // One stream: every score may join any group.
  using Calls = SharedCalls<int, Batch>;

  Calls mCalls;
};

}  // namespace hiscore
