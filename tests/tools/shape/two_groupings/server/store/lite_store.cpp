/*
 * Adds a score by queueing a stack entry under the lock, then swapping out the whole queue as one
 * round, marking each entry in it done and waking waiters.
 */
#include "lite_store.h"
template <typename T>
std::vector<T*> NextRound(std::vector<T*>* queue) {
  std::vector<T*> round;
  queue->swap(round);
  return round;
}
bool LiteStore::Add(const StoredScore& s) {
  Entry mine{&s};
  std::unique_lock<std::mutex> lock(mMutex);
  mQueue.push_back(&mine);
  std::vector<Entry*> round = NextRound(&mQueue);
  for (Entry* e : round) e->done = true;
  mWritten.notify_all();
  return mine.done;
}
