// The store pool's deadlines and bounds, and the settings' address ranges and database
// addresses: the pieces that keep a slow database from holding the service, tested on their own.
#include "access/store_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/address_range.h"
#include "store/store.h"

namespace hiscore {
namespace {

using namespace std::chrono_literals;

// What a pool call ended with, as the service's requests see it.
class Outcome {
 public:
  void Set(const std::string& what) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWhat.empty()) mWhat = what;
    mSet.notify_all();
  }
  std::string Wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mMutex);
    mSet.wait_for(lock, limit, [this] { return !mWhat.empty(); });
    return mWhat;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mSet;
  std::string mWhat;
};

// A gate a call waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mOpened.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mMutex);
    mOpened.wait(lock, [this] { return mOpen; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mOpened;
  bool mOpen = false;
};

TEST(StorePoolTest, ACallRunsWithItsDeadlineAndOnlyOneSideAnswers) {
  StorePool pool(1, 4, 5s);
  Outcome outcome;
  std::atomic<bool> lateCalled{false};
  auto before = StoreClock::now();
  ASSERT_TRUE(pool.Run(
      [&] {
        EXPECT_GE(CallDeadline(), before + 5s);
        EXPECT_LE(CallDeadline(), StoreClock::now() + 5s);
        outcome.Set("work");
      },
      [&] { lateCalled = true; }));
  EXPECT_EQ(outcome.Wait(), "work");
  EXPECT_EQ(CallDeadline(), StoreClock::time_point::max()) << "a thread outside the pool has no deadline";
  EXPECT_TRUE(pool.Stop());
  EXPECT_FALSE(lateCalled.load()) << "a call that ended in time was also answered late";
}

TEST(StorePoolTest, ACallPastItsDeadlineIsAnsweredLateWhetherWaitingOrRunning) {
  StorePool pool(1, 4, 300ms);
  Gate gate;
  Outcome running, waiting;
  std::atomic<bool> waitingRan{false};
  AnswerOnce runningOnce;
  ASSERT_TRUE(pool.Run(
      [&] {
        gate.Pass();  // a database that does not answer
        if (runningOnce.Take()) running.Set("work");
      },
      [&] {
        if (runningOnce.Take()) running.Set("late");
      }));
  ASSERT_TRUE(pool.Run([&] { waitingRan = true; }, [&] { waiting.Set("late"); }));
  auto start = StoreClock::now();
  EXPECT_EQ(running.Wait(), "late");
  EXPECT_EQ(waiting.Wait(), "late");
  EXPECT_LT(StoreClock::now() - start, 5s);
  gate.Open();
  EXPECT_TRUE(pool.Stop());
  EXPECT_FALSE(waitingRan.load()) << "a call was run after its deadline had answered it";
}

// Work for requests that waited before it was handed in counts its deadline from the first of
// them: it is answered late at that deadline, before a call handed in earlier with a later one.
TEST(StorePoolTest, ACallCountedFromAnEarlierTimeIsAnsweredAtItsOwnDeadline) {
  StorePool pool(1, 4, 3s);
  Gate gate;
  Outcome held, behind;
  AnswerOnce heldOnce;
  ASSERT_TRUE(pool.Run(
      [&] {
        gate.Pass();
        if (heldOnce.Take()) held.Set("work");
      },
      [&] {
        if (heldOnce.Take()) held.Set("late");
      }));
  auto start = StoreClock::now();
  ASSERT_TRUE(pool.Run([] {}, [&] { behind.Set("late"); }, start - 2700ms));
  EXPECT_EQ(behind.Wait(), "late");
  EXPECT_LT(StoreClock::now() - start, 2s) << "answered at the deadline of the call handed in before it";
  EXPECT_EQ(held.Wait(0ms), "") << "the call before it was answered late too soon";
  gate.Open();
  EXPECT_EQ(held.Wait(), "work");
  EXPECT_TRUE(pool.Stop());
}

TEST(StorePoolTest, TheQueueIsBoundedAndAStopAnswersWhatStillWaits) {
  StorePool pool(1, 2, 60s);
  Gate gate;
  std::atomic<int> late{0}, ran{0};
  ASSERT_TRUE(pool.Run([&] { gate.Pass(); ++ran; }, [&] { ++late; }));
  // The one thread is held: the next two wait, and a third finds the queue full.
  for (auto start = StoreClock::now(); pool.running() == 0 && StoreClock::now() - start < 5s;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(pool.running(), 1u);
  EXPECT_TRUE(pool.Run([&] { ++ran; }, [&] { ++late; }));
  EXPECT_TRUE(pool.Run([&] { ++ran; }, [&] { ++late; }));
  EXPECT_FALSE(pool.Run([&] { ++ran; }, [&] { ++late; })) << "the queue holds two";
  EXPECT_EQ(pool.waiting(), 2u);
  // A call that does not end holds the stop only as long as it is given.
  EXPECT_FALSE(pool.Stop(100ms));
  EXPECT_EQ(late.load(), 2) << "the waiting calls were not answered at the stop";
  EXPECT_FALSE(pool.Run([&] { ++ran; }, [&] { ++late; })) << "taken after the stop";
  gate.Open();
  EXPECT_TRUE(pool.Stop());
  EXPECT_EQ(ran.load(), 1);
}

TEST(AddressRangeTest, NumericAddressesAndRangesOnly) {
  struct Case {
    const char* range;
    bool valid;
    std::vector<std::pair<const char*, bool>> addresses;  // and whether each is in it
  } cases[] = {
      {"127.0.0.1", true, {{"127.0.0.1", true}, {"127.0.0.2", false}, {"::ffff:127.0.0.1", true}}},
      {"127.0.0.1/32", true, {{"127.0.0.1", true}, {"127.0.0.2", false}}},
      {"10.0.0.0/8", true, {{"10.255.1.2", true}, {"11.0.0.1", false}, {"::1", false}}},
      {"192.168.4.0/22", true, {{"192.168.7.255", true}, {"192.168.8.0", false}, {"192.168.3.255", false}}},
      {"0.0.0.0/0", true, {{"203.0.113.9", true}, {"fd00::1", false}}},
      {"fd00::/8", true, {{"fd12::1", true}, {"fe80::1", false}, {"10.0.0.1", false}}},
      {"::1", true, {{"::1", true}, {"::2", false}}},
      {"localhost", false, {}},
      {"127.0.0.01", false, {}},
      {"127.0.0.1/33", false, {}},
      {"::1/129", false, {}},
      {"10.0.0.0/", false, {}},
      {"10.0.0.0/8x", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    AddressRange range;
    ASSERT_EQ(range.Parse(c.range), c.valid) << c.range;
    for (const auto& [address, in] : c.addresses) EXPECT_EQ(range.Contains(address), in) << address << " in " << c.range;
  }
}

TEST(StoreAddressTest, PostgresAddressesAreKnownAndShownWithoutTheirPassword) {
  struct Case {
    const char* db;
    bool postgres;
    bool readable;
    const char* shown;  // "" when not readable
  } cases[] = {
      {"scores.db", false, true, "scores.db"},
      {"/var/lib/hiscore/scores.db", false, true, "/var/lib/hiscore/scores.db"},
      {"./a=b.db", false, true, "./a=b.db"},
      {"postgresql://hiscore:S3CRETpw@db1:5432/hiscore?sslmode=require", true, true,
       "postgresql://hiscore@db1:5432/hiscore"},
      {"postgres://hiscore:S3CRETpw@db1/hiscore", true, true, "postgresql://hiscore@db1/hiscore"},
      {"postgresql://hiscore:S3CRETpw@h1:5432,h2:5433/hiscore?target_session_attrs=read-write", true, true,
       "postgresql://hiscore@h1:5432,h2:5433/hiscore"},
      {"host=db1 port=5432 user=hiscore password=S3CRETpw dbname=hiscore", true, true,
       "postgresql://hiscore@db1:5432/hiscore"},
      {"  dbname = hiscore password='S3CRET pw'", true, true, "postgresql://localhost/hiscore"},
      {"postgresql://hiscore:S3C@RETpw@db1/hiscore", true, false, ""},
      {"host=db1 password=S3CRETpw bogus", true, false, ""},
      {"mysql://hiscore:S3CRETpw@db1/hiscore", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store::IsPostgres(c.db), c.postgres) << c.db;
    std::string why;
    EXPECT_EQ(Store::Readable(c.db, &why), c.readable) << c.db;
    EXPECT_EQ(why.find("RETpw"), std::string::npos) << why;
    if (c.readable) {
      EXPECT_EQ(Store::Describe(c.db), c.shown) << c.db;
    }
    EXPECT_EQ(Store::Describe(c.db).find("RET"), std::string::npos) << c.db;
  }
}

}  // namespace
}  // namespace hiscore
