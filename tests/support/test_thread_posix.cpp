// TestThread on Linux: std::thread.
#include "support/test_thread.h"

#include <thread>
#include <utility>

namespace tw::test {

// The std::thread lives on the heap behind the header's opaque pointer.
TestThread::TestThread(std::function<void()> work) : mHandle(new std::thread(std::move(work))) {}

TestThread::~TestThread() { Join(); }

void TestThread::Join() {
  auto* thread = static_cast<std::thread*>(mHandle);
  if (thread == nullptr) return;
  // Joined or detached before the delete, since destroying a joinable std::thread terminates; the
  // cleared handle then makes repeat calls do nothing.
  thread->join();
  delete thread;
  mHandle = nullptr;
}

void TestThread::Detach() {
  auto* thread = static_cast<std::thread*>(mHandle);
  if (thread == nullptr) return;
  thread->detach();
  delete thread;
  mHandle = nullptr;
}

}  // namespace tw::test
