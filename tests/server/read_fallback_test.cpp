// Reads sent to a replica and back to the primary: when the replica fails, the primary answers
// the same read; the replica is then left alone for a while, then tried by one read; and the
// replica gets only half the time left to the call's deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store/call_deadline.h"
#include "access/read_fallback.h"

namespace hiscore {
namespace {

using Answered = ReadFallback::Answered;
using std::chrono::milliseconds;

struct Databases {
  bool replicaAnswers = true;
  int replicaCalls = 0, primaryCalls = 0;
  Answered Read(ReadFallback& fallback) {
    return fallback.Run(
        [this](std::string* why) {
          ++replicaCalls;
          if (!replicaAnswers) *why = "stopped";
          return replicaAnswers;
        },
        [this] { ++primaryCalls; });
  }
};

TEST(ReadFallbackTest, FailedReplicaIsLeftAloneThenTriedAgain) {
  ReadFallback fallback(milliseconds(300));
  Databases db;
  EXPECT_EQ(db.Read(fallback), Answered::kReplica);
  EXPECT_TRUE(fallback.replicaUp());

  db.replicaAnswers = false;
  EXPECT_EQ(db.Read(fallback), Answered::kPrimaryAfterReplica);
  EXPECT_EQ(db.primaryCalls, 1) << "the read the replica failed is answered by the primary";
  EXPECT_FALSE(fallback.replicaUp());
  EXPECT_EQ(db.Read(fallback), Answered::kPrimary);
  EXPECT_EQ(db.Read(fallback), Answered::kPrimary);
  EXPECT_EQ(db.replicaCalls, 2) << "a failed replica is not asked again at once";

  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(db.Read(fallback), Answered::kPrimaryAfterReplica) << "tried again once the time is up";
  EXPECT_EQ(db.replicaCalls, 3);
  EXPECT_EQ(db.Read(fallback), Answered::kPrimary) << "and left alone again after failing";

  db.replicaAnswers = true;
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(db.Read(fallback), Answered::kReplica);
  EXPECT_TRUE(fallback.replicaUp());
  EXPECT_EQ(db.Read(fallback), Answered::kReplica);
  EXPECT_EQ(db.primaryCalls, 5);
}

TEST(ReadFallbackTest, ReplicaGetsHalfTheTimeLeft) {
  ReadFallback fallback(milliseconds(1000));
  auto deadline = StoreClock::now() + std::chrono::seconds(4);
  CallDeadlineScope scope(deadline);
  StoreClock::time_point seenByReplica, seenByPrimary;
  fallback.Run(
      [&](std::string* why) {
        seenByReplica = CallDeadline();
        *why = "stalled";
        return false;
      },
      [&] { seenByPrimary = CallDeadline(); });
  double replicaSeconds = std::chrono::duration<double>(seenByReplica - StoreClock::now()).count();
  EXPECT_GT(replicaSeconds, 1.0);
  EXPECT_LT(replicaSeconds, 2.01);
  EXPECT_EQ(seenByPrimary, deadline) << "the primary has the call's own deadline";
  EXPECT_EQ(CallDeadline(), deadline);
}

}  // namespace
}  // namespace hiscore
