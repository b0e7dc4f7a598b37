// Per-key event counts over a sliding minute. Keys whose events have all aged out are dropped
// now and then, so a flood of distinct addresses cannot grow the table for good.
#include "throttle.h"

namespace hiscore {

void Throttle::Forget(Events* events, int64_t now) {
  while (!events->empty() && events->front().first <= now - 60) events->pop_front();
}

int64_t Throttle::Reserve(const std::string& key, int64_t now) {
  if (mPerMinute <= 0) return 1;
  std::lock_guard<std::mutex> lock(mMutex);
  if (now - mLastSweep >= 60) {
    for (auto it = mEvents.begin(); it != mEvents.end();) {
      Forget(&it->second, now);
      it = it->second.empty() ? mEvents.erase(it) : std::next(it);
    }
    mLastSweep = now;
  }
  Events& events = mEvents[key];
  Forget(&events, now);
  if (static_cast<int>(events.size()) >= mPerMinute) return 0;
  int64_t token = ++mNextToken;
  events.emplace_back(now, token);
  return token;
}

void Throttle::Release(const std::string& key, int64_t token) {
  if (mPerMinute <= 0) return;
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mEvents.find(key);
  if (found == mEvents.end()) return;
  for (auto it = found->second.begin(); it != found->second.end(); ++it) {
    if (it->second == token) {
      found->second.erase(it);
      return;
    }
  }
}

}  // namespace hiscore
