// TestThread on Windows: CreateThread.
#include "support/test_thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <utility>

namespace tw::test {
namespace {

DWORD WINAPI Run(LPVOID raw) {
  auto* work = static_cast<std::function<void()>*>(raw);
  (*work)();
  delete work;
  return 0;
}

}  // namespace

TestThread::TestThread(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  mHandle = CreateThread(nullptr, 0, Run, owned, 0, nullptr);
  if (mHandle == nullptr) std::abort();  // a test that cannot start its thread cannot go on
}

TestThread::~TestThread() { Join(); }

void TestThread::Join() {
  if (mHandle == nullptr) return;
  WaitForSingleObject(mHandle, INFINITE);
  CloseHandle(mHandle);
  mHandle = nullptr;
}

void TestThread::Detach() {
  if (mHandle == nullptr) return;
  CloseHandle(mHandle);
  mHandle = nullptr;
}

}  // namespace tw::test
