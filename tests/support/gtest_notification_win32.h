// GoogleTest's Notification for the Windows builds, whose C++ runtime has no std::mutex or
// std::condition_variable (GoogleTest's own uses them; GoogleTest takes this one instead when
// GTEST_HAS_NOTIFICATION_ is set). Included ahead of every Windows test source.
#pragma once

#ifdef __cplusplus
#include <atomic>
#include <chrono>
#include <thread>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { mNotified.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!mNotified.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<bool> mNotified{false};
};

}  // namespace internal
}  // namespace testing
#endif
