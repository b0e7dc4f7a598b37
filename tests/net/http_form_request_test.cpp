// The HTTP form request against the loopback fixture: the URL it builds, the replies it collects,
// and the transfers it gives up without ever waiting for them.
#include "net/http_form_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "net/url_encode.h"
#include "platform/platform.h"
#include "support/test_thread.h"
#include "support/test_env.h"

namespace tw {
namespace {

std::string FixtureUrl(const char* path, const char* portFile = "/port") {
  std::ifstream in(std::string(TW_FIXTURE_DIR) + portFile);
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

std::string Fetch(const std::string& url, TransferStatus* status) {
  HttpFormRequest request;
  request.Begin(Str(url.c_str()));
  request.Start();
  *status = WaitForEnd(request);
  const char* reply = request.GetReply();
  return reply ? reply : "(none)";
}

TEST(UrlEncodeTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b&c=d", "a%20b%26c%3Dd"},
      {"x~y*z", "x~y*z"},
      {"", ""},
      {" \"#$%&+,/:;<=>?@[\\]^`{|}", "%20%22%23%24%25%26%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
      {"!'()*-._~AZaz09", "!'()*-._~AZaz09"},
      {"caf\xE9\t\x01", "caf\xE9\t\x01"},  // bytes of 128 and above and control characters stay
  };
  for (const Case& c : cases) EXPECT_STREQ(UrlEncode(c.in).CStr(), c.out) << c.in;
  EXPECT_STREQ(UrlEncode(nullptr).CStr(), "");
}

TEST(HttpFormRequestTest, FieldsFollowTheBaseUrlInOrder) {
  HttpFormRequest request;
  request.Begin(Str("http://example.invalid/go/hiscore?x=1"));
  request.AddField("game", "My Game");
  request.AddField("numScores", 500);
  request.AddField("n", 0);
  request.AddField("m", -5);
  EXPECT_STREQ(request.url().CStr(), "http://example.invalid/go/hiscore?x=1?game=My%20Game&numScores=500&n=0&m=-5");
  request.Begin(Str("http://example.invalid/"));
  request.AddField("a", "b");
  EXPECT_STREQ(request.url().CStr(), "http://example.invalid/?a=b");
}

TEST(HttpFormRequestTest, NothingStartedMeansFailed) {
  HttpFormRequest request;
  EXPECT_EQ(request.GetStatus(), TransferStatus::Failed);
  EXPECT_EQ(request.GetReply(), nullptr);
  request.Begin(Str(FixtureUrl("/small").c_str()));
  EXPECT_EQ(request.GetStatus(), TransferStatus::Failed);
}

TEST(HttpFormRequestTest, RepliesOfEverySize) {
  struct Case {
    const char* path;
    TransferStatus status;
    size_t length;
    const char* start;
  } cases[] = {
      {"/empty", TransferStatus::Complete, 0, ""},
      {"/small", TransferStatus::Complete, 11, "hello twlib"},
      {"/big", TransferStatus::Complete, 10u << 20, "abcdefghij"},
      {"/error", TransferStatus::Complete, 60, "<html>"},
      {"/agent", TransferStatus::Complete, 5, "twlib"},
      {"/reset", TransferStatus::Failed, 6, "(none)"},
  };
  for (const Case& c : cases) {
    TransferStatus status;
    std::string reply = Fetch(FixtureUrl(c.path), &status);
    EXPECT_EQ(status, c.status) << c.path;
    EXPECT_EQ(reply.size(), c.length) << c.path;
    EXPECT_EQ(reply.compare(0, std::string(c.start).size(), c.start), 0) << c.path;
  }
}

// A reply whose framing says more was to come is a broken transfer, whatever the framing: a
// chunked reply whose connection closes within a chunk fails as a short Content-Length does.
TEST(HttpFormRequestTest, AChunkedReplyCutShortFails) {
  struct Case {
    const char* path;
    TransferStatus status;
    const char* reply;
  } cases[] = {
      {"/whole-chunked", TransferStatus::Complete, "hello twlib"},
      {"/cut-chunked", TransferStatus::Failed, "(none)"},
  };
  for (const Case& c : cases) {
    TransferStatus status;
    EXPECT_EQ(Fetch(FixtureUrl(c.path, "/raw-port"), &status), c.reply) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
  }
}

TEST(HttpFormRequestTest, TheServerSeesTheQueryAsEncoded) {
  HttpFormRequest request;
  request.Begin(Str(FixtureUrl("/echo").c_str()));
  request.AddField("game", "A&B Game");
  request.AddField("lang", "fr");
  request.Start();
  ASSERT_EQ(WaitForEnd(request), TransferStatus::Complete);
  EXPECT_STREQ(request.GetReply(), "/echo?game=A%26B%20Game&lang=fr");
  EXPECT_STREQ(request.GetReply(), "/echo?game=A%26B%20Game&lang=fr");  // read twice, the same
}

TEST(HttpFormRequestTest, ARefusedConnectionFails) {
  TransferStatus status;
  HttpFormRequest request;
  request.Begin(Str("http://127.0.0.1:1/nothing-listens-here"));
  request.Start();
  status = WaitForEnd(request);
  EXPECT_EQ(status, TransferStatus::Failed);
  EXPECT_EQ(request.GetReply(), nullptr);
}

TEST(HttpFormRequestTest, BeginGivesUpARunningTransfer) {
  HttpFormRequest request;
  request.Begin(Str(FixtureUrl("/stall").c_str()));
  request.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(request.GetStatus(), TransferStatus::Running);
  request.Begin(Str(FixtureUrl("/small").c_str()));
  EXPECT_EQ(request.GetStatus(), TransferStatus::Failed);
  EXPECT_EQ(request.GetReply(), nullptr);
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Complete);
  EXPECT_STREQ(request.GetReply(), "hello twlib");
}

TEST(HttpFormRequestTest, DestroyingWhileStalledReturnsAtOnce) {
  auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    HttpFormRequest request;
    request.Begin(Str(FixtureUrl("/stall").c_str()));
    request.Start();
  }
  // Not a timing assertion: a destruction that joined its worker would never get here, since
  // the fixture does not answer until it stops.
  SUCCEED() << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count()
            << " ms";
}

// A worker reserves a small stack, less than a thread of the program's default: released
// workers still inside a blocking call each hold theirs, and a game polling a stalled server
// would otherwise pile up default reserves. 512 kB is asked for; a system may round it up (Wine
// gives no thread less than 1 MiB).
TEST(WorkerThreadTest, AWorkerReservesASmallStack) {
  static std::atomic<size_t> reserve{0};
  static std::atomic<bool> measured{false};
  ASSERT_TRUE(platform::StartWorker(
      [](void*) {
        reserve = test::ThisThreadStackReserve();
        measured = true;
      },
      nullptr));
  size_t defaultReserve = 0;
  test::TestThread([&defaultReserve] { defaultReserve = test::ThisThreadStackReserve(); }).Join();
  for (int i = 0; i < 6000 && !measured; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(measured);
  EXPECT_GT(reserve.load(), 0u);
  EXPECT_LT(reserve.load(), defaultReserve) << "bytes of stack reserved, beside a default thread's";
  EXPECT_LE(reserve.load(), 1024u * 1024) << "bytes of stack reserved";
}

// Every step of a transfer returns while the server keeps still, so a released worker sees its
// release and ends: on Windows within WinInet's timeouts, on Linux within one short wait. The
// bound here is far beyond either; a step that blocks for good never meets it.
TEST(WorkerThreadTest, EveryStepReturnsWhileTheServerKeepsStill) {
  struct Progress {
    std::atomic<bool> returned{false};
  };
  auto progress = std::make_shared<Progress>();
  std::string url = FixtureUrl("/stall");
  void* session = platform::OpenInternetSession();
  ASSERT_NE(session, nullptr);
  test::TestThread([progress, url, session] {
    std::unique_ptr<platform::HttpReader> reader(platform::HttpReader::Open(session, url.c_str()));
    if (reader != nullptr) {
      reader->WaitForData(1);
      reader->Available();
    }
    progress->returned = true;
  }).Detach();
  for (int i = 0; i < 3000 && !progress->returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(progress->returned);
}

// The port an https fixture listens on (DIR/port), or 0 when it did not start.
int FixturePort(const char* dir) {
  std::ifstream in(std::string(dir) + "/port");
  int port = 0;
  in >> port;
  return port;
}

std::string Localhost(int port, const char* path) {
  return "https://localhost:" + std::to_string(port) + path;
}

#if !defined(_WIN32)
// A finished worker waits for its owner's release; on Linux the release ends that wait at once
// (the worker then frees its record and ends), where Windows keeps to its 100 ms pace. The wait
// here is far longer than any machine needs to wake a thread.
TEST(WorkerWaitTest, SettingTheFlagAndWakingEndsTheWait) {
  std::atomic<int32_t> flag{0};
  std::atomic<bool> returned{false};
  auto begin = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    while (flag.load(std::memory_order_acquire) == 0) platform::WaitWhileZero(&flag, 60000);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  flag.store(1, std::memory_order_release);
  platform::WakeFlagWaiter(&flag);
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}
#endif

TEST(HttpsTest, ASelfSignedServerIsRefused) {
  int port = FixturePort(TW_FIXTURE_DIR "-https");
  if (port == 0) GTEST_SKIP() << "no https fixture in this run (openssl could not make its certificate)";
  HttpFormRequest request;
  request.Begin(Str(Localhost(port, "/small").c_str()));
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Failed);
}

// Run by their own test, while the fixture's certificate comes from an authority the system
// trusts. Each fixture says in its /go/hiscore reply which port it listens on.
TEST(HttpsTest, ACertificateFromATrustedAuthorityIsAccepted) {
  int port = FixturePort(TW_FIXTURE_DIR "-trusted");
  if (port == 0) GTEST_SKIP() << "no trusted https fixture in this run (it needs root)";
  HttpFormRequest request;
  request.Begin(Str(Localhost(port, "/small").c_str()));
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Complete);
  EXPECT_STREQ(request.GetReply() ? request.GetReply() : "(none)", "hello twlib");
  request.Begin(Str(Localhost(port, "/go/hiscore").c_str()));
  request.AddField("a", "b");
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Complete);
  EXPECT_STREQ(request.GetReply() ? request.GetReply() : "(none)", "served on the port the URL names\n");
}

// A request that began over https follows redirects within https, and never goes on in the
// clear: a redirect to plain http fails it.
TEST(HttpsTest, RedirectsStayOnHttps) {
  int port = FixturePort(TW_FIXTURE_DIR "-trusted");
  if (port == 0) GTEST_SKIP() << "no trusted https fixture in this run (it needs root)";
  struct Case {
    const char* path;
    TransferStatus status;
    const char* reply;
  } cases[] = {
      {"/to-small", TransferStatus::Complete, "hello twlib"},
      {"/to-http", TransferStatus::Failed, "(none)"},
  };
  for (const Case& c : cases) {
    TransferStatus status;
    EXPECT_EQ(Fetch(Localhost(port, c.path), &status), c.reply) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
  }
}

TEST(HttpsTest, AnHttpsUrlWithoutAPortGoesToPort443) {
  if (FixturePort(TW_FIXTURE_DIR "-trusted/p443") == 0)
    GTEST_SKIP() << "no trusted https fixture on port 443 in this run (it needs root, and the port free)";
  HttpFormRequest request;
  request.Begin(Str("https://localhost/go/hiscore"));
  request.AddField("a", "b");
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Complete);
  EXPECT_STREQ(request.GetReply() ? request.GetReply() : "(none)", "served on port 443\n");
}

// Runs in a process of its own (see tests/CMakeLists.txt): the session must not be open yet.
TEST(InternetSessionTest, AFailedOpeningIsTriedAgainAtTheNextBegin) {
  platform::FailInternetSessionForTesting(1);
  HttpFormRequest request;
  request.Begin(Str(FixtureUrl("/small").c_str()));
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Failed);
  request.Begin(Str(FixtureUrl("/small").c_str()));
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Complete);
  EXPECT_STREQ(request.GetReply() ? request.GetReply() : "(none)", "hello twlib");
}

}  // namespace
}  // namespace tw
