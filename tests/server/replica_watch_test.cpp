// The verdict on a read database: served while it is a standby of the primary's database within
// the lag bound; left alone when it falls behind (and served again once it catches up), when it
// was promoted, when it is a copy of another database, and when it does not answer. The lag is
// the time since the primary's log was where the standby's replay is.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "access/replica_watch.h"

namespace hiscore {
namespace {

using Verdict = ReplicaWatch::Verdict;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Databases {
  Store::ReplicationState primary{false, 1000, "db-1"};
  Store::ReplicationState replica{true, 1000, "db-1"};
  bool primaryAnswers = true, replicaAnswers = true;
  int drops = 0;
  StoreClock::time_point clock = StoreClock::now();

  std::unique_ptr<ReplicaWatch> Watch(std::chrono::milliseconds maxLag = seconds(5)) {
    return std::make_unique<ReplicaWatch>(
        [this](Store::ReplicationState* s, std::string* why) {
          *s = primary;
          if (!primaryAnswers) *why = "stopped";
          return primaryAnswers;
        },
        [this](Store::ReplicationState* s, std::string* why) {
          *s = replica;
          if (!replicaAnswers) *why = "stopped";
          return replicaAnswers;
        },
        [this] { ++drops; }, maxLag);
  }
  Verdict Look(ReplicaWatch& watch, seconds later = seconds(1)) {
    clock += later;
    watch.now = [this] { return clock; };
    return watch.Look(StoreClock::time_point::max());
  }
};

TEST(ReplicaWatchTest, AStandbyIsServedUntilItFallsBehindAndAgainOnceItCatchesUp) {
  Databases db;
  auto owned = db.Watch();
  ReplicaWatch& watch = *owned;
  EXPECT_EQ(db.Look(watch), Verdict::kServing);
  EXPECT_DOUBLE_EQ(watch.lagSeconds(), 0);

  // An idle primary: the standby that holds all of it is not behind however long it stays so.
  EXPECT_EQ(db.Look(watch, seconds(30)), Verdict::kServing);
  EXPECT_DOUBLE_EQ(watch.lagSeconds(), 0);

  // The primary writes on every second; the standby stops replaying at 1000.
  for (int s = 1; s <= 5; ++s) {
    db.primary.position = 1000 + s * 100;
    EXPECT_EQ(db.Look(watch), Verdict::kServing) << s << " s";
    EXPECT_DOUBLE_EQ(watch.lagSeconds(), s);
  }
  db.primary.position = 1600;
  EXPECT_EQ(db.Look(watch), Verdict::kBehind);
  EXPECT_DOUBLE_EQ(watch.lagSeconds(), 6);
  EXPECT_NE(watch.Explain().find("6.0 s behind"), std::string::npos) << watch.Explain();

  // It replays up to where the primary was two looks ago: two seconds behind, served again.
  db.replica.position = 1500;
  db.primary.position = 1700;
  EXPECT_EQ(db.Look(watch), Verdict::kServing);
  EXPECT_DOUBLE_EQ(watch.lagSeconds(), 2);

  // Far behind, past every position kept: at least as far behind as the oldest.
  db.replica.position = 0;
  EXPECT_EQ(db.Look(watch, seconds(100)), Verdict::kBehind);
  EXPECT_GE(watch.lagSeconds(), 100);
}

TEST(ReplicaWatchTest, OnlyAStandbyOfThePrimarysDatabaseThatAnswersIsServed) {
  const struct {
    const char* name;
    bool standby;
    const char* identity;
    bool answers;
    Verdict verdict;
    bool dropped;  // its connections are made again, in case its address names a right one too
  } kCases[] = {
      {"a standby of the primary's database", true, "db-1", true, Verdict::kServing, false},
      {"promoted", false, "db-1", true, Verdict::kPromoted, true},
      {"another database of the same tables", true, "db-2", true, Verdict::kForeign, true},
      {"a standby that has not replayed the tables yet", true, "", true, Verdict::kBehind, false},
      {"stopped", true, "db-1", false, Verdict::kDown, false},
  };
  for (const auto& c : kCases) {
    Databases db;
    db.replica.standby = c.standby;
    db.replica.identity = c.identity;
    db.replicaAnswers = c.answers;
    auto owned = db.Watch();
    ReplicaWatch& watch = *owned;
    EXPECT_EQ(db.Look(watch), c.verdict) << c.name;
    EXPECT_EQ(watch.serving(), c.verdict == Verdict::kServing) << c.name;
    EXPECT_EQ(db.drops > 0, c.dropped) << c.name;
  }
}

TEST(ReplicaWatchTest, APrimaryThatDoesNotAnswerLeavesTheVerdictAsItWas) {
  Databases db;
  db.primaryAnswers = false;
  auto first = db.Watch();
  EXPECT_EQ(db.Look(*first), Verdict::kUnknown) << "nothing to hold the standby against yet";
  EXPECT_FALSE(first->serving());

  db.primaryAnswers = true;
  auto owned = db.Watch();
  ReplicaWatch& watch = *owned;
  EXPECT_EQ(db.Look(watch), Verdict::kServing);
  db.primaryAnswers = false;
  EXPECT_EQ(db.Look(watch, seconds(60)), Verdict::kServing) << "still holds all the primary had";
  // The primary's address reaching a standby (a failover under way) is no primary either.
  db.primaryAnswers = true;
  db.primary.standby = true;
  db.primary.position = 5000;
  EXPECT_EQ(db.Look(watch, seconds(60)), Verdict::kServing);
}

}  // namespace
}  // namespace hiscore
