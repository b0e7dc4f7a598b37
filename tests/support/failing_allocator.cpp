// Replaced global allocation functions: malloc and free, unless a test made them fail. In a file
// of their own, so that no allocation is inlined into the code that frees it.
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations left before the armed failure; at zero or below, nothing is armed.
std::atomic<long> gCountdown{0};
std::atomic<bool> gFailed{false};
std::atomic<size_t> gCeiling{0};
std::atomic<int> gThrown{0};
// Count of live AllocationFailuresPaused objects, so pauses may nest.
std::atomic<int> gPaused{0};
std::atomic<bool> gOffArmingThread{false};
// Set only on the thread that called FailAllocationOffThisThread and never cleared; it matters
// only while gOffArmingThread is true.
thread_local bool tArmingThread = false;

// The checks run in this order: pause, then the arming thread, then the ceiling, then the
// countdown. A ceiling refusal neither uses up the countdown nor sets gFailed.
bool Refused(size_t size) {
  if (gPaused.load() > 0) return false;
  if (gOffArmingThread.load() && tArmingThread) return false;
  size_t ceiling = gCeiling.load();
  if (ceiling != 0 && size > ceiling) return true;
  if (gCountdown.load() <= 0) return false;
  // Only the allocation that takes the count from 1 to 0 fails: with n = 3, the third counted
  // allocation sees 1 and is refused. Later calls see 0 or less and pass.
  if (gCountdown.fetch_sub(1) != 1) return false;
  gFailed = true;
  return true;
}

}  // namespace

namespace tw::test {

// Turns off the off-thread mode and clears both failure records, so each arming starts fresh.
void FailAllocation(long n) {
  gOffArmingThread = false;
  gCountdown = n;
  gFailed = false;
  gThrown = 0;
}
void FailAllocationOffThisThread(long n) {
  tArmingThread = true;
  gOffArmingThread = true;
  gCountdown = n;
  gFailed = false;
  gThrown = 0;
}
bool AllocationFailed() { return gFailed.load(); }
int AllocationFailuresThrown() { return gThrown.load(); }
void SetAllocationCeiling(size_t bytes) { gCeiling = bytes; }

AllocationFailuresPaused::AllocationFailuresPaused() { ++gPaused; }
AllocationFailuresPaused::~AllocationFailuresPaused() { --gPaused; }

}  // namespace tw::test

void* operator new(size_t size) {
  if (Refused(size)) {
    ++gThrown;
    throw std::bad_alloc();
  }
  // A zero-byte request still gets a distinct non-null block; a real malloc failure throws but is
  // not counted in gThrown.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
// The array forms forward to the scalar ones, so they share the countdown and the counters.
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // A refusal here returns null and sets gFailed, but does not add to gThrown.
  return Refused(size) ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// Every allocation above comes from malloc, so every form of delete releases with free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
