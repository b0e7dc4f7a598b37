// Counts events per key (an address, an account) over the last minute, to refuse a client that
// sends too many. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace hiscore {

class Throttle {
 public:
  // At most `perMinute` events per key in any 60 seconds; 0 never refuses.
  explicit Throttle(int perMinute) : mPerMinute(perMinute) {}

  // True when the key has had `perMinute` events in the minute before `now` (seconds).
  bool Exceeded(const std::string& key, int64_t now);
  // Counts one event for the key at `now`.
  void Count(const std::string& key, int64_t now);
  // When the key is under its limit, counts one event and gives true; else false. One step, so
  // concurrent callers cannot all slip through.
  bool Allow(const std::string& key, int64_t now);

 private:
  void Forget(std::deque<int64_t>* times, int64_t now);

  const int mPerMinute;
  std::mutex mMutex;
  std::unordered_map<std::string, std::deque<int64_t>> mEvents;
  int64_t mLastSweep = 0;
};

}  // namespace hiscore
