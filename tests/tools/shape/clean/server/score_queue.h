// The one grouping: scores handed in while a write is under way wait for the next, which takes
// them all; each caller's answer goes with its score.
#pragma once
#include <functional>
#include <memory>
#include "store/store.h"
class ScoreQueue {
  using Answer = std::function<void(bool stored)>;
  struct Batch {
    std::vector<GroupedScore> scores;
    std::vector<Answer> answers;
    bool answered = false;
  };
  std::shared_ptr<Batch> mWaiting;

 public:
  std::shared_ptr<Batch> Take() { return std::move(mWaiting); }
};
