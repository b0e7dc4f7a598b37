// Not a grouping: scores swapped in whole, but nobody waits on them to be written.
#pragma once
#include "store/store.h"
class ScoreCache {
 public:
  void Replace(std::vector<StoredScore> rows) { mRows.swap(rows); }
 private:
  std::vector<StoredScore> mRows;
};
