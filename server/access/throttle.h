// Counts events per key (an address, an account) over the last minute, to refuse a client that
// sends too many. Thread-safe. This is the count one process keeps; with a shared database the
// service keeps the same count there instead (Store::ReserveEvent), so that it holds across
// processes.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace hiscore {

class Throttle {
 public:
  // At most `perMinute` events per key in any 60 seconds; 0 never refuses.
  explicit Throttle(int perMinute) : mPerMinute(perMinute) {}

  // When the key is under its limit, counts one event and gives true; else false. One step, so
  // concurrent callers cannot all slip through.
  bool Allow(const std::string& key, int64_t now) { return Reserve(key, now) != 0; }
  // As Allow, giving the event's token (> 0) to take it back with, or 0 at the limit. Without a
  // limit every call gives 1 and counts nothing.
  int64_t Reserve(const std::string& key, int64_t now);
  // Takes back an event Reserve counted (an attempt that proved not to count, such as a right
  // password). Unknown tokens are ignored.
  void Release(const std::string& key, int64_t token);

 private:
  using Events = std::deque<std::pair<int64_t, int64_t>>;  // (time, token), oldest first
  void Forget(Events* events, int64_t now);

  const int mPerMinute;
  std::mutex mMutex;
  std::unordered_map<std::string, Events> mEvents;
  int64_t mLastSweep = 0;
  int64_t mNextToken = 1;
};

}  // namespace hiscore
