// Moderation while the players keep sending: a removal with the same score being sent again
// beside it, and a rename with new accounts being claimed under the old name. Each round runs the
// senders as other service processes would, with stores of their own on the same database, on
// both stores.
#include "store/store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store_databases.h"
#include "test_store.h"

namespace hiscore {
namespace {

using test::TestStore;

using test::Guid;
using test::Number;

StoredScore Score(int guid, int32_t score, const std::string& name) { return test::Score(guid, score, name); }

class ModerationRaceTest : public test::StoreDatabaseTest {
 protected:
  void SetUp() override {
    test::StoreDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    store = Open();
    ASSERT_NE(store, nullptr);
  }
  void TearDown() override {
    store.reset();
    test::StoreDatabaseTest::TearDown();
  }
  // Another process's store on the same database.
  std::unique_ptr<TestStore> Open() {
    std::string why;
    std::unique_ptr<TestStore> opened = TestStore::Open(where, &why);
    EXPECT_NE(opened, nullptr) << why;
    return opened;
  }

  std::unique_ptr<TestStore> store;
};

// Threads that send one score again and again, each through a store of its own, until stopped.
// A send begun after `removed` was set is answered as removed, or it is a fault.
class Resenders {
 public:
  // `pause` between one thread's sends: on SQLite, writers that never pause would keep the
  // file's one write lock from the removal's connection for longer than it waits (a game resends
  // every few seconds, not as fast as the lock comes free).
  Resenders(std::vector<std::unique_ptr<TestStore>>* stores, const StoredScore& score, std::chrono::microseconds pause) {
    for (std::unique_ptr<TestStore>& store : *stores) {
      mThreads.emplace_back([this, &store, score, pause] {
        while (!mStop.load()) {
          bool after = removed.load();
          std::string error;
          AddResult result = store->AddScore("Demo", "Easy", score, &error);
          mSent.fetch_add(1);
          if (after && result != AddResult::kRemoved) mAcceptedAfter.fetch_add(1);
          if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
      });
    }
  }
  ~Resenders() { Stop(); }
  // Waits until the threads have sent `n` more scores between them.
  void AwaitSends(int n) {
    int target = mSent.load() + n;
    while (mSent.load() < target) std::this_thread::yield();
  }
  void Stop() {
    mStop = true;
    for (std::thread& t : mThreads) t.join();
    mThreads.clear();
  }
  int acceptedAfter() const { return mAcceptedAfter.load(); }

  std::atomic<bool> removed{false};

 private:
  std::vector<std::thread> mThreads;
  std::atomic<bool> mStop{false};
  std::atomic<int> mSent{0};
  std::atomic<int> mAcceptedAfter{0};
};

// A removed GUID stays removed, whatever of its score arrives while the removal commits: it is
// in the record of removals and not on the lists, and every send after is answered as removed.
TEST_P(ModerationRaceTest, ARemovalHoldsAgainstTheSameScoreSentAgainMeanwhile) {
  const int kRounds = 12;
  for (int senders : {1, 2}) {
    std::vector<std::unique_ptr<TestStore>> stores;
    for (int i = 0; i < senders; ++i) stores.push_back(Open());
    int undone = 0, acceptedAfter = 0;
    for (int round = 0; round < kRounds; ++round) {
      int guid = senders * 1000 + round;
      StoredScore s = Score(guid, 100 + round, "cheat");
      std::string error;
      ASSERT_EQ(store->AddScore("Demo", "Easy", s, &error), AddResult::kStored) << error;
      Resenders resenders(&stores, s,
                          std::chrono::microseconds(Store::IsPostgres(where) ? 0 : 2000));
      resenders.AwaitSends(senders * 2);
      StoredScore removed;
      ASSERT_EQ(store->Remove("Demo", s.guid, "impossible score", &removed, &error), 1) << error;
      resenders.removed = true;
      resenders.AwaitSends(senders * 4);
      resenders.Stop();
      acceptedAfter += resenders.acceptedAfter();
      int64_t listed = Number(where, "SELECT COUNT(*) FROM scores WHERE guid = '" + s.guid + "'");
      int64_t recorded = Number(where, "SELECT COUNT(*) FROM removals WHERE guid = '" + s.guid + "'");
      EXPECT_EQ(recorded, 1) << "round " << round;
      if (listed != 0 || store->AddScore("Demo", "Easy", s, &error) != AddResult::kRemoved) ++undone;
    }
    EXPECT_EQ(undone, 0) << "a removal undone in " << undone << " of " << kRounds << " rounds with " << senders
                         << " resending";
    EXPECT_EQ(acceptedAfter, 0) << "sends after the removal accepted, with " << senders << " resending";
  }
}

// The PostgreSQL store's insert of a score whose removal commits while the insert waits: here a
// trigger records the removal in the insert's own transaction, after the insert's check of the
// removals, as a removal committing at that moment is seen. The score is taken out again,
// answered as removed, and the score sent beside it is placed as if it had never been in.
TEST_P(ModerationRaceTest, AScoreRemovedWhileItWasInsertedIsTakenOutAndHoldsNoPlace) {
  if (!Store::IsPostgres(where)) GTEST_SKIP() << "one writer at a time: a removal cannot commit during an insert";
  PGconn* db = PQconnectdb(where.c_str());
  PGresult* made = PQexec(db, "CREATE FUNCTION removed_meanwhile() RETURNS trigger AS $$ BEGIN "
                              "IF NEW.name = 'cheat' THEN INSERT INTO removals (removed, reason, game, type, guid, "
                              "name, account, score, created) VALUES (1, 'meanwhile', NEW.game, NEW.type, NEW.guid, "
                              "NEW.name, NEW.account, NEW.score, NEW.created); END IF; RETURN NEW; END $$ "
                              "LANGUAGE plpgsql;"
                              "CREATE TRIGGER removed_meanwhile BEFORE INSERT ON scores FOR EACH ROW "
                              "EXECUTE FUNCTION removed_meanwhile();");
  ASSERT_EQ(PQresultStatus(made), PGRES_COMMAND_OK) << PQerrorMessage(db);
  PQclear(made);
  PQfinish(db);
  std::string error;
  ASSERT_EQ(store->AddScore("Demo", "Easy", Score(1, 200, "first"), &error), AddResult::kStored) << error;
  std::vector<GroupedScore> group = {GroupedScore("Demo", "Easy", Score(2, 500, "cheat"), 500),
                                     GroupedScore("Demo", "Easy", Score(3, 100, "fair"), 500),
                                     GroupedScore("Demo", "Easy", Score(4, 300, "fair"), 500)};
  store->AddRankedScores(&group);
  struct Expected {
    AddResult result;
    int rank;
  } expected[] = {{AddResult::kRemoved, 0}, {AddResult::kStored, 3}, {AddResult::kStored, 1}};
  for (size_t i = 0; i < group.size(); ++i) {
    EXPECT_EQ(group[i].result, expected[i].result) << i << ": " << group[i].status.why();
    EXPECT_EQ(group[i].rank, expected[i].rank) << i;
  }
  EXPECT_EQ(Number(where, "SELECT COUNT(*) FROM scores WHERE guid = '" + Guid(2) + "'"), 0);
  EXPECT_EQ(store->RankOf("Demo", Guid(3), 500), 3);
  EXPECT_EQ(store->AddScore("Demo", "Easy", Score(2, 500, "cheat"), &error), AddResult::kRemoved);
}

// A rename keeps the old name for the account: new accounts claimed under it while the rename
// commits are refused, before it or after it, and the name stays the renamed account's.
TEST_P(ModerationRaceTest, ARenameKeepsItsOldNameFromAccountsClaimedMeanwhile) {
  const int kRounds = 20;
  std::vector<std::unique_ptr<TestStore>> stores;
  for (int i = 0; i < 2; ++i) stores.push_back(Open());
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string name = "slur" + std::to_string(round), renamed = "player" + std::to_string(round);
    std::string error;
    ASSERT_EQ(store->AddAccount("Demo", name, "salt", "owner", 1000, &error), AddResult::kStored) << error;
    std::atomic<bool> stop{false};
    std::atomic<int> claims{0};
    std::vector<std::thread> strangers;
    for (std::unique_ptr<TestStore>& other : stores) {
      strangers.emplace_back([&] {
        while (!stop.load()) {
          std::string why;
          EXPECT_NE(other->AddAccount("Demo", name, "salt", "stranger", 1000, &why), AddResult::kError) << why;
          claims.fetch_add(1);
        }
      });
    }
    while (claims.load() < 2) std::this_thread::yield();
    ASSERT_EQ(store->RenameAccount("Demo", name, renamed, "offensive name", &error), 1) << error;
    for (int target = claims.load() + 4; claims.load() < target;) std::this_thread::yield();
    stop = true;
    for (std::thread& t : strangers) t.join();
    std::string salt, hash;
    int iterations = 0;
    if (store->Account("Demo", name, &salt, &hash, &iterations) != 1 || hash != "owner") ++lost;
  }
  EXPECT_EQ(lost, 0) << "the old name went to a stranger in " << lost << " of " << kRounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Stores, ModerationRaceTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace hiscore
