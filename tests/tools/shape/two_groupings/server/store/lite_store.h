/*
 * A store whose Add queues entries under a mutex and signals when they are written.
 */
#pragma once
#include <condition_variable>
#include <mutex>
#include "store.h"
class LiteStore {
 public:
  bool Add(const StoredScore& s);
 private:
  struct Entry { const StoredScore* score = nullptr; bool done = false; };
  std::mutex mMutex;
  std::condition_variable mWritten;
  std::vector<Entry*> mQueue;
};
