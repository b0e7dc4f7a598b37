// Reads from a replica, and back to the primary when the replica does not answer. The replica
// gets half the time left to the call's deadline, so the primary still has the other half: a
// stopped replica costs a read some time but not its answer. A replica that failed is left alone
// for a while (reads go straight to the primary), then one read tries it again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace hiscore {

class ReadFallback {
 public:
  explicit ReadFallback(std::chrono::milliseconds retryAfter) : mRetryAfter(retryAfter) {}

  enum class Answered { kReplica, kPrimary, kPrimaryAfterReplica };
  // Runs `replica` (true when it answered; else it sets *why), unless the replica failed less
  // than `retryAfter` ago or another read is trying it again; when it does not answer, runs
  // `primary`. Says which answered: kPrimaryAfterReplica when the replica was tried first.
  Answered Run(const std::function<bool(std::string* why)>& replica, const std::function<void()>& primary);

  // Whether reads go to the replica now.
  bool replicaUp() const { return mRetryAt.load() == 0; }

 private:
  const std::chrono::milliseconds mRetryAfter;
  // 0 while the replica answers; else when it may be tried again (steady clock, nanoseconds).
  std::atomic<int64_t> mRetryAt{0};
};

}  // namespace hiscore
