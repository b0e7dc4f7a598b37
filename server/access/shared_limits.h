// Where the limits on submissions and wrong passwords are counted. With a database that keeps
// them (StoreAbilities::sharesLimits), they are counted there, so that they hold across the processes
// sharing it; when that count fails (the database is away, or its table cannot be written), this
// process counts in its own memory meanwhile rather than refuse every submission, says so once
// in the log with the cause, and tries the database again a little later. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "store/store.h"
#include "throttle.h"

namespace hiscore {

class SharedLimits {
 public:
  // `store` outlives it. After a failed count, the database is tried again `retryAfter` later.
  explicit SharedLimits(Store* store, std::chrono::milliseconds retryAfter = std::chrono::seconds(2));

  // Counts one event for `key` at `now` in the database or, while that fails, in `local` (which
  // counts at the same per-minute limit). True with *token (to take it back with) when under the
  // limit; false at the limit.
  bool Reserve(Throttle& local, int perMinute, const std::string& key, int64_t now, int64_t* token);
  // Takes back an event Reserve counted, wherever it was counted.
  void Release(Throttle& local, const std::string& key, int64_t token);

  // Why the limits are counted in this process now; "" while the database counts them (or when
  // it keeps no limits).
  std::string localCause() const;

 private:
  bool TryDatabase();
  void Answered();
  void Failed(const std::string& cause);

  Store* const mStore;
  const bool mInDatabase;  // the store counts limits: read once, at the start
  const std::chrono::milliseconds mRetryAfter;
  mutable std::mutex mMutex;
  std::string mCause;  // "" while the database counts
  std::chrono::steady_clock::time_point mRetryAt;
  bool mTrying = false;  // one call tries the database again while the others count here
};

}  // namespace hiscore
