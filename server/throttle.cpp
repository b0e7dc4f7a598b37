// Per-key event counts over a sliding minute. Keys whose events have all aged out are dropped
// now and then, so a flood of distinct addresses cannot grow the table for good.
#include "throttle.h"

namespace hiscore {

void Throttle::Forget(std::deque<int64_t>* times, int64_t now) {
  while (!times->empty() && times->front() <= now - 60) times->pop_front();
}

bool Throttle::Exceeded(const std::string& key, int64_t now) {
  if (mPerMinute <= 0) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mEvents.find(key);
  if (found == mEvents.end()) return false;
  Forget(&found->second, now);
  return static_cast<int>(found->second.size()) >= mPerMinute;
}

void Throttle::Count(const std::string& key, int64_t now) {
  if (mPerMinute <= 0) return;
  std::lock_guard<std::mutex> lock(mMutex);
  if (now - mLastSweep >= 60) {
    for (auto it = mEvents.begin(); it != mEvents.end();) {
      Forget(&it->second, now);
      it = it->second.empty() ? mEvents.erase(it) : std::next(it);
    }
    mLastSweep = now;
  }
  std::deque<int64_t>& times = mEvents[key];
  times.push_back(now);
  // Only the last perMinute events can matter.
  while (static_cast<int>(times.size()) > mPerMinute) times.pop_front();
}

bool Throttle::Allow(const std::string& key, int64_t now) {
  if (mPerMinute <= 0) return true;
  std::lock_guard<std::mutex> lock(mMutex);
  std::deque<int64_t>& times = mEvents[key];
  Forget(&times, now);
  if (static_cast<int>(times.size()) >= mPerMinute) return false;
  times.push_back(now);
  return true;
}

}  // namespace hiscore
