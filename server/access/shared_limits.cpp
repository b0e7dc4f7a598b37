// Counting the limits in the database, or here while it fails.
#include "shared_limits.h"

#include "base/log.h"

namespace hiscore {

SharedLimits::SharedLimits(Store* store, std::chrono::milliseconds retryAfter)
    : mStore(store), mInDatabase(store->Abilities().sharesLimits), mRetryAfter(retryAfter) {}

std::string SharedLimits::localCause() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCause;
}

bool SharedLimits::TryDatabase() {
  if (!mInDatabase) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCause.empty()) return true;
  if (mTrying || std::chrono::steady_clock::now() < mRetryAt) return false;
  mTrying = true;
  return true;
}

void SharedLimits::Answered() {
  std::string was;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTrying = false;
    was.swap(mCause);
  }
  if (!was.empty()) LogLine("limits: counted in the database again");
}

void SharedLimits::Failed(const std::string& cause) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    first = mCause.empty();
    // Kept as the log shows it (ASCII), as it also goes into a metric's label.
    mCause = LogValue(cause.empty() ? "unknown database error" : cause, 200);
    mTrying = false;
    mRetryAt = std::chrono::steady_clock::now() + mRetryAfter;
  }
  if (first) {
    LogLine("limits: the database could not count a submission or password check (" + localCause() +
            "); counting them in this process until it can");
  }
}

// Tokens of events counted in the database are its ids (> 0); those counted here are the local
// throttle's tokens, negated.
bool SharedLimits::Reserve(Throttle& local, int perMinute, const std::string& key, int64_t now, int64_t* token) {
  *token = 0;
  if (perMinute <= 0) return true;
  if (TryDatabase()) {
    int64_t id = 0;
    StoreStatus counted = mStore->ReserveEvent(key, perMinute, now, &id);
    if (counted.ok()) {
      Answered();
      *token = id;
      return id > 0;
    }
    Failed(counted.why());
  }
  int64_t counted = local.Reserve(key, now);
  *token = -counted;
  return counted != 0;
}

void SharedLimits::Release(Throttle& local, const std::string& key, int64_t token) {
  if (token > 0) {
    mStore->ReleaseEvent(token);
  } else if (token < 0) {
    local.Release(key, -token);
  }
}

}  // namespace hiscore
