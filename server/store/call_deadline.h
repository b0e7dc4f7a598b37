// The time by which the store call under way on this thread must end. The store pool sets it
// around each call; the stores read it to bound a statement (SQLite interrupts one that runs
// past it, PostgreSQL's wait for an answer ends there and the connection is dropped). A thread
// outside the pool has no deadline: the service's start-up and the admin commands may wait.
#pragma once

#include <chrono>

namespace hiscore {

using StoreClock = std::chrono::steady_clock;

// The deadline of the call under way on this thread; StoreClock::time_point::max() when none.
StoreClock::time_point CallDeadline();

// Sets this thread's deadline for its lifetime, then puts the one before back.
class CallDeadlineScope {
 public:
  explicit CallDeadlineScope(StoreClock::time_point deadline);
  ~CallDeadlineScope();
  CallDeadlineScope(const CallDeadlineScope&) = delete;
  CallDeadlineScope& operator=(const CallDeadlineScope&) = delete;

 private:
  StoreClock::time_point mBefore;
};

}  // namespace hiscore
