// The transfer worker when memory runs out on its thread: the transfer fails, and nothing escapes
// the thread (an exception there would end this whole process). A program of its own, because the
// allocation functions are replaced in it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "net/http_form_request.h"
#include "support/failing_allocator.h"

namespace tw {
namespace {

std::string FixtureUrl(const char* path) {
  std::ifstream in(TW_FIXTURE_DIR "/port");
  int port = 0;
  in >> port;
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Polls as the movie does, every 10 milliseconds, for at most 60 seconds.
TransferStatus WaitForEnd(const HttpFormRequest& request) {
  for (int i = 0; i < 6000 && request.GetStatus() == TransferStatus::Running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return request.GetStatus();
}

// Each allocation the worker makes fails in turn, from its first on, until a transfer makes
// none that fails: that one brings the whole reply.
TEST(WorkerFaultTest, AWorkerThatCannotAllocateFailsItsTransfer) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows worker allocates only with malloc, never through operator new: "
                  "dll_fault_tests fails its allocations in the true module";
#endif
  const std::string url = FixtureUrl("/kib");
  int failedTransfers = 0;
  bool whole = false;
  for (long n = 1; n <= 1000 && !whole; ++n) {
    HttpFormRequest request;
    request.Begin(Str(url.c_str()));
    test::FailAllocationOffThisThread(n);
    request.Start();
    TransferStatus status = WaitForEnd(request);
    bool failed = test::AllocationFailed();
    test::FailAllocation(0);
    if (failed) {
      ++failedTransfers;
      EXPECT_EQ(status, TransferStatus::Failed) << "allocation " << n << " failed on the worker";
      EXPECT_EQ(request.GetReply(), nullptr) << "allocation " << n;
    } else {
      whole = true;
      ASSERT_EQ(status, TransferStatus::Complete);
      EXPECT_EQ(std::string(request.GetReply()), std::string(1024, 'k'));
    }
  }
  EXPECT_TRUE(whole);
  EXPECT_GT(failedTransfers, 0) << "the worker allocated nothing that could fail";
}

}  // namespace
}  // namespace tw
