// A thread for test programs, where the Windows builds' C++ runtime has no std::thread: runs a
// function on a thread of its own, to be joined or let go.
#pragma once

#include <functional>

namespace tw::test {

class TestThread {
 public:
  explicit TestThread(std::function<void()> work);
  // A thread neither joined nor let go is joined here.
  ~TestThread();
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  void Join();
  // Lets the thread run on alone; it ends when its function returns.
  void Detach();

 private:
  void* mHandle = nullptr;
};

}  // namespace tw::test
