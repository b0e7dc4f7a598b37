// The global allocation functions of a test program, replaced by ones that can be made to fail,
// as memory runs out in a real process.
#pragma once

#include <cstddef>

namespace tw::test {

// Makes the n-th allocation from now fail (n from 1), once, and clears the record of failures;
// 0 disarms. A throwing allocation fails with std::bad_alloc, a non-throwing one gives null.
void FailAllocation(long n);
// The same, counting only allocations made on threads other than the caller's: for work the test
// hands to a thread of the code under test.
void FailAllocationOffThisThread(long n);
// Whether the armed failure has happened, and how many failures were thrown since arming.
bool AllocationFailed();
int AllocationFailuresThrown();

// Every allocation above this many bytes fails, as in a 32-bit process; 0 removes the ceiling.
void SetAllocationCeiling(size_t bytes);

// While one exists, allocations neither fail nor count: for the test's own work between the
// calls it makes fail.
class AllocationFailuresPaused {
 public:
  AllocationFailuresPaused();
  ~AllocationFailuresPaused();
  AllocationFailuresPaused(const AllocationFailuresPaused&) = delete;
  AllocationFailuresPaused& operator=(const AllocationFailuresPaused&) = delete;
};

}  // namespace tw::test
