// The store seam: one table of tests, run against the SQLite store and the PostgreSQL store.
#include "store/store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "postgres_cluster.h"
#include "store_databases.h"
#include "access/store_access.h"
#include "store/call_deadline.h"
#include "test_store.h"

namespace hiscore {
namespace {

using test::TestStore;

using test::Exec;
using test::Guid;
using test::Number;
using test::Score;

class StoreTest : public test::StoreDatabaseTest {
 protected:
  void SetUp() override {
    test::StoreDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    bool created = false;
    store = TestStore::Open(where, &why, &created);
    ASSERT_NE(store, nullptr) << why;
    EXPECT_TRUE(created);
  }
  void TearDown() override {
    store.reset();
    test::StoreDatabaseTest::TearDown();
  }
  // The scores of one mode, or with `everyMode` of them all.
  std::vector<StoredScore> List(const std::string& type, int64_t since = 0, int offset = 0, int limit = 500,
                                bool everyMode = false) {
    std::vector<StoredScore> scores;
    std::string error;
    EXPECT_TRUE(store->List("Demo", everyMode ? nullptr : &type, since, offset, limit, &scores, &error)) << error;
    return scores;
  }
  std::vector<std::string> Names(const std::vector<StoredScore>& scores) {
    std::vector<std::string> names;
    for (const StoredScore& s : scores) names.push_back(s.name);
    return names;
  }
  AddResult Add(const StoredScore& s, const std::string& type = "Easy", const std::string& game = "Demo") {
    std::string error;
    AddResult r = store->AddScore(game, type, s, &error);
    EXPECT_NE(r, AddResult::kError) << error;
    return r;
  }

  std::unique_ptr<TestStore> store;
};

TEST_P(StoreTest, TheSchemaIsVersionedAndMadeOnce) {
  EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
  Add(Score(1, 10, "ann"));
  store.reset();
  std::string why;
  bool created = true;
  store = TestStore::Open(where, &why, &created);
  ASSERT_NE(store, nullptr) << why;
  EXPECT_FALSE(created);
  EXPECT_EQ(List("Easy").size(), 1u);

  // A database a later version has moved forward is not touched.
  store.reset();
  ASSERT_TRUE(Exec(where, "UPDATE service SET value = '" + std::to_string(kSchemaVersion + 1) + "' WHERE key = 'schema'"));
  EXPECT_EQ(TestStore::Open(where, &why), nullptr);
  EXPECT_NE(why.find("newer"), std::string::npos) << why;
}

TEST_P(StoreTest, AScoreIsStoredOncePerGameAndGuid) {
  struct Case {
    StoredScore score;
    const char* game;
    AddResult result;
  } cases[] = {
      {Score(1, 100, "ann"), "Demo", AddResult::kStored},
      {Score(1, 100, "ann"), "Demo", AddResult::kAlreadyStored},
      {Score(1, 999, "ann"), "Demo", AddResult::kConflict},
      {Score(1, 100, "ann"), "Other", AddResult::kStored},
      {Score(2, 100, "bob"), "Demo", AddResult::kStored},
  };
  for (const Case& c : cases) EXPECT_EQ(Add(c.score, "Easy", c.game), c.result) << c.score.guid << " " << c.game;
  std::vector<StoredScore> stored = List("Easy");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].score, 100);
}

// Scores sent at the same moment, as the service's store threads send them: the SQLite store
// commits those that wait together in one transaction. One score the database refuses (here a
// trigger) is answered as not stored, and stores nothing; the others sent beside it are stored
// and answered so, each once, a GUID sent twice in one group included.
TEST_P(StoreTest, ScoresSentTogetherAreEachAnsweredForWhatBecameOfThem) {
  bool postgres = Store::IsPostgres(where);
  ASSERT_TRUE(Exec(where, postgres ? "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN "
                                     "IF NEW.name = 'poison' THEN RAISE EXCEPTION 'refused'; END IF; "
                                     "IF NEW.name = 'slow' THEN PERFORM pg_sleep(0.3); END IF; RETURN NEW; END $$ "
                                     "LANGUAGE plpgsql;"
                                     "CREATE TRIGGER refuse BEFORE INSERT ON scores FOR EACH ROW EXECUTE FUNCTION refuse();"
                                   : "CREATE TRIGGER refuse BEFORE INSERT ON scores WHEN NEW.name = 'poison' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                     // A first score that takes a while, so that the others queue behind it.
                                     "CREATE TABLE filler (x);"
                                     "INSERT INTO filler WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                     "FROM c WHERE x < 1500) SELECT x FROM c;"
                                     "CREATE TRIGGER slow BEFORE INSERT ON scores WHEN NEW.name = 'slow' BEGIN "
                                     "SELECT COUNT(*) FROM filler AS a, filler AS b; END;"));
  std::vector<StoredScore> sent = {Score(1, 10, "slow")};
  for (int i = 2; i <= 9; ++i) sent.push_back(Score(i, i * 10, i == 5 ? "poison" : "player"));
  sent.push_back(Score(3, 30, "player"));  // GUID 3 again, the same score
  std::vector<AddResult> results(sent.size());
  std::vector<std::string> errors(sent.size());
  std::vector<std::thread> threads;
  threads.emplace_back([&] { results[0] = store->AddScore("Demo", "Easy", sent[0], &errors[0]); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (size_t i = 1; i < sent.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = store->AddScore("Demo", "Easy", sent[i], &errors[i]); });
  }
  for (std::thread& t : threads) t.join();

  int guid3Stored = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const StoredScore& s = sent[i];
    int64_t rows = Number(where, "SELECT COUNT(*) FROM scores WHERE guid = '" + s.guid + "' AND score = " +
                                     std::to_string(s.score));
    if (s.name == "poison") {
      EXPECT_EQ(results[i], AddResult::kError) << "a refused score answered as stored";
      EXPECT_FALSE(errors[i].empty());
      EXPECT_EQ(rows, 0);
    } else if (s.guid == Guid(3)) {
      EXPECT_TRUE(results[i] == AddResult::kStored || results[i] == AddResult::kAlreadyStored) << errors[i];
      guid3Stored += results[i] == AddResult::kStored;
      EXPECT_EQ(rows, 1);
    } else {
      EXPECT_EQ(results[i], AddResult::kStored) << s.name << " " << s.guid << ": " << errors[i];
      EXPECT_EQ(rows, 1) << s.guid;
    }
  }
  EXPECT_EQ(guid3Stored, 1) << "of the two copies of GUID 3, one stored it and the other found it";
  EXPECT_EQ(Number(where, "SELECT COUNT(*) FROM scores"), static_cast<int64_t>(sent.size()) - 2);
}

// A score whose call's deadline has passed is answered as not stored. Sent again, as the game
// then sends it, it is stored once, whether or not the first attempt went on to commit.
TEST_P(StoreTest, AScoreAnsweredLateIsStoredOnceWhenSentAgain) {
  std::string error;
  {
    CallDeadlineScope passed(StoreClock::now() - std::chrono::milliseconds(1));
    EXPECT_EQ(store->AddScore("Demo", "Easy", Score(1, 10, "ann"), &error), AddResult::kError);
    EXPECT_FALSE(error.empty());
  }
  if (!Store::IsPostgres(where)) {
    // Not yet written: its turn came after its deadline.
    EXPECT_EQ(Number(where, "SELECT COUNT(*) FROM scores"), 0);
  }
  AddResult again = store->AddScore("Demo", "Easy", Score(1, 10, "ann"), &error);
  EXPECT_TRUE(again == AddResult::kStored || again == AddResult::kAlreadyStored) << error;
  EXPECT_EQ(Number(where, "SELECT COUNT(*) FROM scores"), 1);
  EXPECT_EQ(List("Easy").size(), 1u);
}

TEST_P(StoreTest, ListsAreBestFirstWithinTheirWindowAndPage) {
  Add(Score(1, 50, "old", 100));
  Add(Score(2, 90, "mid", 200));
  Add(Score(3, 50, "late", 300));  // equal to "old", stored after it
  Add(Score(4, 70, "hard", 250), "Hard");
  Add(Score(5, 10, "new", 400));
  Add(Score(6, 1, "no mode", 400), "");  // a game may send no mode: a list of its own
  EXPECT_EQ(Names(List("Easy")), (std::vector<std::string>{"mid", "old", "late", "new"}));
  EXPECT_EQ(Names(List("Easy", 250)), (std::vector<std::string>{"late", "new"}));
  EXPECT_EQ(Names(List("Easy", 0, 1, 2)), (std::vector<std::string>{"old", "late"}));
  EXPECT_EQ(Names(List("")), std::vector<std::string>{"no mode"});
  EXPECT_EQ(Names(List("", 0, 0, 500, true)), (std::vector<std::string>{"mid", "hard", "old", "late", "new", "no mode"}));
  EXPECT_EQ(List("", 0, 0, 500, true)[1].type, "Hard");
  int64_t count = 0;
  std::string error;
  std::string easy = "Easy", none;
  ASSERT_TRUE(store->Count("Demo", &easy, 250, &count, &error)) << error;
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(store->Count("Demo", &none, 0, &count, &error)) << error;
  EXPECT_EQ(count, 1);
  ASSERT_TRUE(store->Count("Demo", nullptr, 0, &count, &error)) << error;
  EXPECT_EQ(count, 6);
  std::vector<std::string> modes;
  ASSERT_TRUE(store->Modes("Demo", &modes, &error)) << error;
  EXPECT_EQ(modes, (std::vector<std::string>{"", "Easy", "Hard"}));

  EXPECT_EQ(store->RankOf("Demo", Guid(3), 500), 3);
  EXPECT_EQ(store->RankOf("Demo", Guid(3), 2), 0) << "further down than asked";
  EXPECT_EQ(store->RankOf("Demo", Guid(4), 500), 1) << "ranked in its own mode";
  EXPECT_EQ(store->RankOf("Demo", Guid(77), 500), 0);
}

// The rank a submission is answered with, read with the insert where the store can: the same
// place RankOf gives, in the score's own mode, equal scores stored earlier ahead.
TEST_P(StoreTest, AStoredScoreComesWithItsRank) {
  struct Case {
    StoredScore score;
    const char* type;
    int within;
    AddResult result;
    int rank;
  } cases[] = {
      {Score(1, 100, "ann"), "Easy", 500, AddResult::kStored, 1},
      {Score(2, 300, "bob"), "Easy", 500, AddResult::kStored, 1},
      {Score(3, 100, "cy"), "Easy", 500, AddResult::kStored, 3},  // an older equal score stays ahead
      {Score(4, 50, "dee"), "Easy", 3, AddResult::kStored, 0},    // further down than asked
      {Score(5, 10, "eve"), "Hard", 500, AddResult::kStored, 1},  // ranked in its own mode
      {Score(1, 100, "ann"), "Easy", 500, AddResult::kAlreadyStored, 2},
      {Score(1, 999, "ann"), "Easy", 500, AddResult::kConflict, 0},
  };
  for (const Case& c : cases) {
    int rank = -7;
    std::string error;
    EXPECT_EQ(store->AddRankedScore("Demo", c.type, c.score, c.within, &rank, &error), c.result) << c.score.name << error;
    EXPECT_EQ(rank, c.rank) << c.score.name;
    if (c.result == AddResult::kStored) {
      EXPECT_EQ(store->RankOf("Demo", c.score.guid, c.within), c.rank) << c.score.name;
    }
  }
}

// Scores sent at the same moment are answered with their places among one another as well as
// among the scores stored before: the PostgreSQL store writes them with one statement, which
// does not see its own rows. A first score that takes a while keeps the others waiting, so that
// they go together.
// (The SQLite store reads each place after its score's commit, by a statement of its own, so a
// place there may count scores committed just after: AStoredScoreComesWithItsRank covers it.)
TEST_P(StoreTest, ScoresSentTogetherAreRankedAmongOneAnother) {
  if (!Store::IsPostgres(where)) GTEST_SKIP() << "places are read after the commit";
  ASSERT_TRUE(Exec(where, "CREATE FUNCTION slow() RETURNS trigger AS $$ BEGIN "
                          "IF NEW.name = 'slow' THEN PERFORM pg_sleep(1); END IF; RETURN NEW; END $$ "
                          "LANGUAGE plpgsql;"
                          "CREATE TRIGGER slow BEFORE INSERT ON scores FOR EACH ROW EXECUTE FUNCTION slow();"));
  Add(Score(1, 100, "ann"));
  Add(Score(2, 50, "bob"));
  struct Sent {
    StoredScore score;
    const char* type;
    AddResult result;
    int rank = 0;
  };
  std::vector<Sent> sent = {
      {Score(3, 200, "cy"), "Easy", AddResult::kStored},    {Score(4, 75, "dee"), "Easy", AddResult::kStored},
      {Score(5, 75, "eve"), "Easy", AddResult::kStored},    {Score(6, 10, "fay"), "Easy", AddResult::kStored},
      {Score(7, 30, "gus"), "Hard", AddResult::kStored},    {Score(1, 100, "ann"), "Easy", AddResult::kAlreadyStored},
      {Score(2, 99, "bob"), "Easy", AddResult::kConflict},
  };
  // Sent as the service sends them: through the layer that writes the scores waiting together.
  StorePool pool(8, 64, std::chrono::seconds(10));
  StoreAccess::Parts parts;
  parts.primary = store.get();
  parts.pool = &pool;
  StoreAccess access(parts);
  auto send = [&](const char* type, const StoredScore& score, int within, int* rank, std::string* error) {
    std::promise<GroupedScore> written;
    access.AddScore(GroupedScore("Demo", type, score, within),
                    [&](ScoreGroups::End, const GroupedScore& w) { written.set_value(w); });
    GroupedScore w = written.get_future().get();
    *rank = w.rank;
    *error = w.status.why();
    return w.result;
  };
  std::thread slow([&] {
    int rank = 0;
    std::string error;
    EXPECT_EQ(send("Slow", Score(9, 1, "slow"), 500, &rank, &error), AddResult::kStored) << error;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::thread> threads;
  for (Sent& s : sent) {
    threads.emplace_back([&] {
      std::string error;
      AddResult result = send(s.type, s.score, 500, &s.rank, &error);
      EXPECT_EQ(result, s.result) << s.score.name << ": " << error;
    });
  }
  for (std::thread& t : threads) t.join();
  slow.join();

  std::map<std::string, int> ranks;
  for (const Sent& s : sent) {
    ranks[s.score.name] = s.rank;
    if (s.result != AddResult::kConflict) {
      EXPECT_EQ(s.rank, store->RankOf("Demo", s.score.guid, 500)) << s.score.name << ": not the place it holds";
    }
  }
  EXPECT_EQ(ranks["cy"], 1);
  EXPECT_EQ(ranks["ann"], 2);
  EXPECT_EQ(std::min(ranks["dee"], ranks["eve"]), 3);
  EXPECT_EQ(std::max(ranks["dee"], ranks["eve"]), 4);
  EXPECT_EQ(ranks["fay"], 6);
  EXPECT_EQ(ranks["gus"], 1);
  EXPECT_EQ(ranks["bob"], 0) << "a conflict has no place";
}

// A group handed in whole, as the service hands in the scores that came while the one before
// was written: each score is answered as it would be alone, a GUID twice in the group included.
TEST_P(StoreTest, AGroupHandedInIsAnsweredAsItsScoresWouldBeAlone) {
  Add(Score(1, 100, "ann"));
  Add(Score(2, 50, "bob"));
  Add(Score(8, 60, "hal"));
  StoredScore removed;
  std::string error;
  ASSERT_EQ(store->Remove("Demo", Guid(8), "cheat", &removed, &error), 1) << error;
  struct Case {
    StoredScore score;
    const char* type;
    AddResult result;
    int rank;
  };
  const std::vector<Case> cases = {
      {Score(3, 200, "cy"), "Easy", AddResult::kStored, 1},
      {Score(4, 75, "dee"), "Easy", AddResult::kStored, 3},
      {Score(1, 100, "ann"), "Easy", AddResult::kAlreadyStored, 2},
      {Score(2, 99, "bob"), "Easy", AddResult::kConflict, 0},
      {Score(8, 60, "hal"), "Easy", AddResult::kRemoved, 0},
      {Score(5, 30, "gus"), "Hard", AddResult::kStored, 1},
      {Score(3, 200, "cy"), "Easy", AddResult::kAlreadyStored, 1},  // the same GUID again
  };
  std::vector<GroupedScore> group;
  for (const Case& c : cases) group.emplace_back("Demo", c.type, c.score, 500);
  store->AddRankedScores(&group);
  ASSERT_EQ(group.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string what = group[i].score.name + " #" + std::to_string(i);
    EXPECT_EQ(group[i].result, cases[i].result) << what << ": " << group[i].status.why();
    EXPECT_EQ(group[i].rank, cases[i].rank) << what;
  }
  EXPECT_EQ(Names(List("Easy")), (std::vector<std::string>{"cy", "ann", "dee", "bob"}));
  EXPECT_EQ(Names(List("Hard")), std::vector<std::string>{"gus"});
}

// The PostgreSQL store learns where a mode's list ends, so that a score further down is not
// counted against the rows ahead of it. A removal made by another process moves the end up: a
// score at or below the end learned before is then counted, and answered with its real place.
TEST_P(StoreTest, AScoreBelowWhereAListEndedIsPlacedAfterARemovalElsewhere) {
  struct Step {
    int guid;
    int32_t score;
    int rank;
  };
  auto send = [&](const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      int rank = -7;
      std::string error;
      ASSERT_EQ(store->AddRankedScore("Demo", "Easy", Score(s.guid, s.score, "p" + std::to_string(s.guid)), 3, &rank,
                                      &error),
                AddResult::kStored)
          << error;
      EXPECT_EQ(rank, s.rank) << "score " << s.score;
    }
  };
  // The fourth is below the third place: the list's end is learned there, at 80.
  send({{1, 100, 1}, {2, 90, 2}, {3, 80, 3}, {4, 70, 0}, {5, 60, 0}, {6, 80, 0}});
  std::string why, error;
  std::unique_ptr<TestStore> elsewhere = TestStore::Open(where, &why);
  ASSERT_NE(elsewhere, nullptr) << why;
  StoredScore removed;
  for (int guid : {1, 2}) ASSERT_EQ(elsewhere->Remove("Demo", Guid(guid), "test", &removed, &error), 1) << error;
  // Now 80 (the first), 80, 70, 60: 75 is third.
  send({{7, 75, 3}, {8, 50, 0}});
}

// A mode's list version changes with every write to that mode's lists, by whichever process,
// and with every moderation action of the game; reads leave it. A list read with its version is
// read after it.
TEST_P(StoreTest, AListsVersionChangesWithEveryWriteToIt) {
  std::string version, error;
  if (!Store::IsPostgres(where)) {
    EXPECT_FALSE(store->VersionsLists());
    EXPECT_FALSE(store->ListVersion("Demo", "Easy", &version, &error));
    return;
  }
  ASSERT_TRUE(store->VersionsLists());
  auto current = [&](const std::string& type) {
    std::string v, e;
    EXPECT_TRUE(store->ListVersion("Demo", type, &v, &e)) << e;
    return v;
  };
  std::string why;
  std::unique_ptr<TestStore> elsewhere = TestStore::Open(where, &why);
  ASSERT_NE(elsewhere, nullptr) << why;
  std::string before = current("Easy");
  Add(Score(1, 10, "ann"));
  std::string afterAdd = current("Easy");
  EXPECT_NE(afterAdd, before);
  std::vector<StoredScore> scores;
  ASSERT_TRUE(store->VersionedScores("Demo", "Easy", 0, 100, &scores, &version, &error)) << error;
  EXPECT_EQ(version, afterAdd);
  EXPECT_EQ(Names(scores), std::vector<std::string>{"ann"});
  EXPECT_EQ(current("Easy"), afterAdd) << "a read changed the version";
  std::string hard = current("Hard");
  Add(Score(2, 20, "bob"), "Hard");
  EXPECT_EQ(current("Easy"), afterAdd) << "another mode's score changed the version";
  EXPECT_NE(current("Hard"), hard);
  Add(Score(1, 10, "ann"));  // already stored: nothing written
  EXPECT_EQ(current("Easy"), afterAdd);

  // Written by another process (here another store on the same database).
  std::string last = current("Easy");
  ASSERT_EQ(elsewhere->AddScore("Demo", "Easy", Score(3, 30, "cy"), &error), AddResult::kStored) << error;
  EXPECT_NE(current("Easy"), last);
  last = current("Easy");
  StoredScore removed;
  ASSERT_EQ(elsewhere->Remove("Demo", Guid(3), "test", &removed, &error), 1) << error;
  EXPECT_NE(current("Easy"), last) << "a removal";
  last = current("Easy");
  int64_t action = 0;
  ASSERT_EQ(elsewhere->ResetScores("Demo", nullptr, "test", &action, &error), 2) << error;
  EXPECT_NE(current("Easy"), last) << "a reset of the whole game";
  last = current("Easy");
  ASSERT_EQ(elsewhere->Restore("Demo", action, "test", &error), 2) << error;
  EXPECT_NE(current("Easy"), last) << "a restore";
}

TEST_P(StoreTest, TextsAndHashesComeBackAsTheBytesStored) {
  std::string name = "Jos\xe9 \xab<&>\xbb \"x\"";  // a Windows code page's bytes, as the game sends them
  StoredScore s = Score(1, 5, name);
  s.data = "caf\xe9\t\xff";
  Add(s, "Mode \xe9");
  std::vector<StoredScore> stored = List("Mode \xe9");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, name);
  EXPECT_EQ(stored[0].data, s.data);

  std::string salt("\x00\x01\xff\x80 salt", 9), hash(32, '\0');
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<char>(i * 37);
  std::string error;
  EXPECT_EQ(store->AddAccount("Demo", name, salt, hash, 1234, &error), AddResult::kStored) << error;
  EXPECT_EQ(store->AddAccount("Demo", name, "other", "other", 1, &error), AddResult::kAlreadyStored)
      << "a name is claimed once";
  std::string readSalt, readHash;
  int iterations = 0;
  EXPECT_EQ(store->Account("Demo", name, &readSalt, &readHash, &iterations), 1);
  EXPECT_EQ(readSalt, salt);
  EXPECT_EQ(readHash, hash);
  EXPECT_EQ(iterations, 1234);
  EXPECT_EQ(store->Account("Other", name, &readSalt, &readHash, &iterations), 0);
}

TEST_P(StoreTest, ARemovedScoreLeavesEveryListIsRecordedAndStaysOut) {
  Add(Score(1, 100, "cheat", 500));
  Add(Score(2, 50, "fair", 500));
  StoredScore removed;
  std::string error;
  ASSERT_EQ(store->Remove("Demo", Guid(1), "impossible score", &removed, &error), 1) << error;
  EXPECT_EQ(removed.name, "cheat");
  EXPECT_EQ(removed.score, 100);
  EXPECT_EQ(Names(List("Easy")), std::vector<std::string>{"fair"});
  EXPECT_EQ(Names(List("Easy", 400)), std::vector<std::string>{"fair"});
  EXPECT_EQ(store->RankOf("Demo", Guid(2), 500), 1);
  EXPECT_EQ(store->Remove("Demo", Guid(1), "again", &removed, &error), 0);
  EXPECT_EQ(Add(Score(1, 100, "cheat", 600)), AddResult::kRemoved) << "a replayed submission";

  // The record, as an operator reads it.
  if (Store::IsPostgres(where)) {
    PGconn* db = PQconnectdb(where.c_str());
    PGresult* r = PQexec(db, "SELECT reason, name, score FROM removals");
    ASSERT_EQ(PQntuples(r), 1);
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "impossible score");
    EXPECT_STREQ(PQgetvalue(r, 0, 2), "100");
    PQclear(r);
    PQfinish(db);
  } else {
    sqlite3* db = nullptr;
    sqlite3_open(where.c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT reason, name, score FROM removals", -1, &q, nullptr);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "impossible score");
    EXPECT_EQ(sqlite3_column_int(q, 2), 100);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
}

// Each removal a moderator makes leaves the lists, is recorded with its reason, is listed, and
// comes back whole when restored, once.
TEST_P(StoreTest, RemovalsOfAnAccountAModeAndAGameAreListedAndRestored) {
  auto Scored = [](int guid, int score, const char* name, const char* account) {
    StoredScore s = Score(guid, score, name);
    s.account = account;
    s.data = "data " + std::to_string(guid);
    s.version = "2.0";
    return s;
  };
  Add(Scored(1, 90, "ann", "ann"));
  Add(Scored(2, 80, "ann", "ann"), "Hard");
  Add(Scored(3, 70, "ann", ""));  // an anonymous score under the same name is not the account's
  Add(Scored(4, 60, "bob", "bob"));
  Add(Scored(5, 50, "cy", ""), "Hard");
  Add(Scored(6, 40, "di", ""), "Easy", "Other");
  std::string error;
  int64_t account = 0, mode = 0, game = 0;
  StoredScore removed;
  ASSERT_EQ(store->RemoveAccountScores("Demo", "ann", "spam", &account, &error), 2) << error;
  EXPECT_EQ(Names(List("Easy")), (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(Names(List("Hard")), (std::vector<std::string>{"cy"}));
  std::string hard = "Hard";
  ASSERT_EQ(store->ResetScores("Demo", &hard, "new season", &mode, &error), 1) << error;
  EXPECT_TRUE(List("Hard").empty());
  ASSERT_EQ(store->Remove("Demo", Guid(4), "too high", &removed, &error), 1) << error;
  EXPECT_EQ(Add(Scored(2, 80, "ann", "ann"), "Hard"), AddResult::kRemoved) << "removed stays out";

  std::vector<ModerationAction> actions;
  ASSERT_TRUE(store->Removals("Demo", 100, &actions, &error)) << error;
  struct Listed {
    const char* action;
    const char* subject;
    int64_t scores;
    const char* reason;
  } listed[] = {{"remove", "00000000000000000000000000000004", 1, "too high"},
                {"reset", "Hard", 1, "new season"},
                {"remove-account", "ann", 2, "spam"}};
  ASSERT_EQ(actions.size(), 3u);
  for (size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].action, listed[i].action) << i;
    EXPECT_EQ(actions[i].subject, listed[i].subject) << i;
    EXPECT_EQ(actions[i].scores, listed[i].scores) << i;
    EXPECT_EQ(actions[i].reason, listed[i].reason) << i;
    EXPECT_GT(actions[i].at, 1700000000) << i;
    EXPECT_EQ(actions[i].undone, 0) << i;
  }
  EXPECT_EQ(actions[2].id, account);

  EXPECT_EQ(store->Restore("Other", account, "wrong game", &error), 0);
  ASSERT_EQ(store->Restore("Demo", account, "appeal", &error), 2) << error;
  EXPECT_EQ(store->Restore("Demo", account, "twice", &error), 0);
  std::vector<StoredScore> back = List("Hard");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].account, "ann");
  EXPECT_EQ(back[0].data, "data 2");
  EXPECT_EQ(back[0].version, "2.0");
  EXPECT_EQ(Names(List("Easy")), (std::vector<std::string>{"ann", "ann"}));
  ASSERT_TRUE(store->Removals("Demo", 100, &actions, &error)) << error;
  EXPECT_GT(actions[2].undone, 0) << "restored, and shown so";

  // The whole game, then back again; the other game is untouched.
  ASSERT_EQ(store->ResetScores("Demo", nullptr, "wipe", &game, &error), 3) << error;
  EXPECT_TRUE(List("", 0, 0, 500, true).empty());
  EXPECT_EQ(store->Restore("Demo", game, "undo wipe", &error), 3);
  EXPECT_EQ(List("", 0, 0, 500, true).size(), 3u);
  std::vector<StoredScore> other;
  ASSERT_TRUE(store->List("Other", nullptr, 0, 0, 10, &other, &error));
  EXPECT_EQ(other.size(), 1u);
  EXPECT_EQ(Number(where, "SELECT COUNT(*) FROM moderation WHERE action = 'restore' AND reason = 'appeal'"), 1);
}

TEST_P(StoreTest, BansRenamesAndNewPasswordsAreRecorded) {
  std::string error;
  ASSERT_EQ(store->AddAccount("Demo", "ann", "salt", "hash", 1000, &error), AddResult::kStored) << error;
  ASSERT_EQ(store->AddAccount("Demo", "bob", "salt", "hash", 1000, &error), AddResult::kStored) << error;
  StoredScore s = Score(1, 10, "ann");
  s.account = "ann";
  Add(s);

  struct Ban {
    const char* account;
    bool banned;
    int result;
    int after;
  } bans[] = {{"ann", true, 1, 1}, {"ann", true, 0, 1}, {"bob", false, 0, 0}, {"bob", true, 1, 1},
              {"bob", false, 1, 0}};
  for (const Ban& b : bans) {
    EXPECT_EQ(store->SetBanned("Demo", b.account, b.banned, "abuse", &error), b.result) << b.account << error;
    EXPECT_EQ(store->Banned("Demo", b.account), b.after) << b.account;
  }
  EXPECT_EQ(store->Banned("Other", "ann"), 0) << "a ban is the game's own";

  struct Rename {
    const char* from;
    const char* to;
    int result;
  } renames[] = {{"ann", "bob", 2}, {"zed", "x", 0}, {"ann", "anna", 1}, {"ann", "ann2", 0}};
  for (const Rename& r : renames) {
    EXPECT_EQ(store->RenameAccount("Demo", r.from, r.to, "offensive name", &error), r.result) << r.from << error;
  }
  std::string salt, hash;
  int iterations = 0;
  std::string current;
  EXPECT_EQ(store->Account("Demo", "ann", &current, &salt, &hash, &iterations), 1) << "kept for the account";
  EXPECT_EQ(current, "anna");
  EXPECT_EQ(store->Account("Demo", "anna", &current, &salt, &hash, &iterations), 1);
  EXPECT_EQ(current, "anna");
  EXPECT_EQ(store->Banned("Demo", "anna"), 1) << "the ban follows the account";
  std::vector<StoredScore> scores = List("Easy");
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].name, "anna");
  EXPECT_EQ(scores[0].account, "anna");

  EXPECT_EQ(store->SetPassword("Demo", "anna", std::string("n\0ew", 4), "new hash", 5000, "forgot", &error), 1)
      << error;
  EXPECT_EQ(store->SetPassword("Demo", "nobody", "s", "h", 5000, "forgot", &error), 0);
  ASSERT_EQ(store->Account("Demo", "anna", &salt, &hash, &iterations), 1);
  EXPECT_EQ(salt, std::string("n\0ew", 4));
  EXPECT_EQ(hash, "new hash");
  EXPECT_EQ(iterations, 5000);

  // Each change recorded once, with its reason; what changed nothing is not.
  struct Recorded {
    const char* action;
    int64_t count;
  } recorded[] = {{"ban", 2}, {"unban", 1}, {"rename", 1}, {"set-password", 1}};
  for (const Recorded& r : recorded) {
    EXPECT_EQ(Number(where, std::string("SELECT COUNT(*) FROM moderation WHERE at > 0 AND reason <> '' AND action = '") +
                                r.action + "'"),
              r.count)
        << r.action;
  }
}

// A rename keeps the old name for the account: the name finds the account as it is named now,
// no one else can have it, and what was removed of the account comes back under its name now.
TEST_P(StoreTest, ARenameKeepsTheOldNameForTheAccountAndCarriesItsRemovals) {
  std::string error;
  ASSERT_EQ(store->AddAccount("Demo", "alice", "salt", "alice's", 1000, &error), AddResult::kStored) << error;
  ASSERT_EQ(store->AddAccount("Demo", "bob", "salt", "bob's", 1000, &error), AddResult::kStored) << error;
  StoredScore s = Score(1, 10, "alice");
  s.account = "alice";
  Add(s);
  int64_t removal = 0;
  ASSERT_EQ(store->RemoveAccountScores("Demo", "alice", "spam", &removal, &error), 1) << error;
  ASSERT_EQ(store->RenameAccount("Demo", "alice", "alice2", "offensive name", &error), 1) << error;
  ASSERT_EQ(store->Restore("Demo", removal, "appeal", &error), 1) << error;
  std::vector<StoredScore> back = List("Easy");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].account, "alice2") << "restored to the account as it is named now";
  EXPECT_EQ(back[0].name, "alice2");

  struct Rename {
    const char* from;
    const char* to;
    int result;
  } renames[] = {
      {"bob", "alice", 2},        // kept for alice2
      {"bob", "alice2", 2},       // an account's
      {"alice", "x", 0},          // a kept name is no account to rename
      {"alice2", "alice3", 1},    // alice and alice2 now kept for alice3
      {"alice3", "alice", 1},     // back to a name kept for itself: its own again
      {"bob", "alice3", 2},       // kept for alice, as alice2 is
  };
  for (const Rename& r : renames) {
    EXPECT_EQ(store->RenameAccount("Demo", r.from, r.to, "test", &error), r.result) << r.from << " -> " << r.to << error;
  }
  ASSERT_EQ(store->SetPassword("Demo", "alice", "new salt", "alice's new", 2000, "forgot", &error), 1) << error;
  EXPECT_EQ(store->SetPassword("Demo", "alice2", "s", "h", 1, "test", &error), 0) << "a kept name has no password";

  struct Lookup {
    const char* name;
    int found;
    const char* current;
    const char* hash;
  } lookups[] = {{"alice", 1, "alice", "alice's new"}, {"alice2", 1, "alice", "alice's new"},
                 {"alice3", 1, "alice", "alice's new"}, {"bob", 1, "bob", "bob's"}, {"x", 0, "", ""}};
  for (const Lookup& l : lookups) {
    std::string current, salt, hash;
    int iterations = 0;
    EXPECT_EQ(store->Account("Demo", l.name, &current, &salt, &hash, &iterations), l.found) << l.name;
    EXPECT_EQ(current, l.current) << l.name;
    EXPECT_EQ(hash, l.hash) << l.name;
  }
  struct Claim {
    const char* name;
    AddResult result;
  } claims[] = {{"alice2", AddResult::kAlreadyStored}, {"alice3", AddResult::kAlreadyStored},
                {"alice", AddResult::kAlreadyStored}, {"carol", AddResult::kStored}};
  for (const Claim& c : claims) {
    EXPECT_EQ(store->AddAccount("Demo", c.name, "salt", "stranger's", 1000, &error), c.result) << c.name << error;
  }
  EXPECT_EQ(Names(List("Easy")), std::vector<std::string>{"alice"}) << "the scores follow every rename";
  std::string current, salt, hash;
  int iterations = 0;
  EXPECT_EQ(store->Account("Other", "alice2", &current, &salt, &hash, &iterations), 0) << "kept in its own game only";
}

// A database of the version before names were kept moves forward with its accounts; its renamed
// accounts keep no names, and a rename from then on does.
TEST_P(StoreTest, AccountsOfTheVersionBeforeKeptNamesMoveForward) {
  std::string error;
  ASSERT_EQ(store->AddAccount("Demo", "ann", "salt", "ann's", 1000, &error), AddResult::kStored) << error;
  store.reset();
  ASSERT_TRUE(Exec(where, "DROP INDEX accounts_by_folded; ALTER TABLE accounts DROP COLUMN folded;"
                          "DROP INDEX accounts_held_for; ALTER TABLE accounts DROP COLUMN held_for;"
                          "UPDATE service SET value = '6' WHERE key = 'schema'"));
  std::string why;
  store = TestStore::Open(where, &why);
  ASSERT_NE(store, nullptr) << why;
  EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
  std::string current, salt, hash;
  int iterations = 0;
  ASSERT_EQ(store->Account("Demo", "ann", &current, &salt, &hash, &iterations), 1);
  EXPECT_EQ(hash, "ann's");
  ASSERT_EQ(store->RenameAccount("Demo", "ann", "anna", "test", &error), 1) << error;
  EXPECT_EQ(store->AddAccount("Demo", "ann", "salt", "stranger's", 1000, &error), AddResult::kAlreadyStored);
}

TEST_P(StoreTest, AnAccountsPlaceIsItsBestScoresInTheList) {
  struct Sent {
    int guid, score;
    const char* account;
    const char* type;
    int64_t created;
  } sent[] = {{1, 90, "", "Easy", 100},  {2, 80, "ann", "Easy", 100}, {3, 80, "bob", "Easy", 50},
              {4, 70, "ann", "Easy", 300}, {5, 99, "ann", "Hard", 100}, {6, 60, "cy", "Easy", 300}};
  for (const Sent& s : sent) {
    StoredScore score = Score(s.guid, s.score, s.account[0] ? s.account : "anon", s.created);
    score.account = s.account;
    Add(score, s.type);
  }
  struct Case {
    const char* account;
    int64_t since, within, place;
  } cases[] = {
      {"ann", 0, 100, 2},   // its best, not its first; an equal score stored later is behind it
      {"bob", 0, 100, 3},
      {"ann", 200, 100, 1},  // within the window, its only score there
      {"cy", 0, 100, 5},
      {"cy", 0, 4, 0},      // further down than asked
      {"dan", 0, 100, 0},   // no score
      {"", 0, 100, 0},      // anonymous scores are no one's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store->PlaceOf("Demo", "Easy", c.since, c.account, c.within), c.place) << c.account << " " << c.since;
  }
  EXPECT_EQ(store->PlaceOf("Demo", "Hard", 0, "ann", 100), 1);
}

TEST_P(StoreTest, ModeSizesCountScoresAndAccountScores) {
  StoredScore withAccount = Score(1, 10, "ann", 300);
  withAccount.account = "ann";
  Add(withAccount, "Easy");
  Add(Score(2, 20, "bob", 200), "Easy");
  Add(Score(3, 30, "cy", 100), "!");
  Add(Score(4, 40, "di", 50), "Easy", "Other");
  std::vector<ModeSize> sizes;
  std::string error;
  ASSERT_TRUE(store->ModeSizes("Demo", &sizes, &error)) << error;
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].mode, "!");
  EXPECT_EQ(sizes[0].scores, 1);
  EXPECT_EQ(sizes[0].accountScores, 0);
  EXPECT_EQ(sizes[0].firstCreated, 100);
  EXPECT_EQ(sizes[1].mode, "Easy");
  EXPECT_EQ(sizes[1].scores, 2);
  EXPECT_EQ(sizes[1].accountScores, 1);
  EXPECT_EQ(sizes[1].firstCreated, 200);
}

// Pages of the export end inside a run of equal scores and of equal times, so the cursor must
// carry on within them.
TEST_P(StoreTest, TheExportReadsEachScoreOnceByModeScoreTimeAndRow) {
  // Made in one statement: one by one they would take a while.
  std::string rows;
  int n = 0;
  for (const char* mode : {"B", "A"}) {
    for (int i = 0; i < 2500; ++i) {
      ++n;
      rows += std::string(rows.empty() ? "" : ",") + "('Demo', '" + mode + "', '" + Guid(n) + "', 'p', '', " +
              std::to_string(i % 3) + ", '', '', " + std::to_string(1000 + (i % 2)) + ")";
    }
  }
  ASSERT_TRUE(Exec(where, "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) VALUES " +
                              rows));
  std::string error;
  std::vector<StoredScore> read;
  ASSERT_EQ(store->Export("Demo", nullptr, [&](const StoredScore& s) { read.push_back(s); return true; }, &error), 1)
      << error;
  ASSERT_EQ(read.size(), 5000u);
  for (size_t i = 1; i < read.size(); ++i) {
    const StoredScore& a = read[i - 1];
    const StoredScore& b = read[i];
    bool ordered = a.type < b.type ||
                   (a.type == b.type && (a.score > b.score || (a.score == b.score && (a.created < b.created ||
                                                                  (a.created == b.created && a.guid < b.guid)))));
    ASSERT_TRUE(ordered) << i << ": " << a.type << a.score << "/" << a.created << " then " << b.type << b.score << "/"
                         << b.created;
  }
  int stoppedAfter = 0;
  EXPECT_EQ(store->Export("Demo", nullptr, [&](const StoredScore&) { return ++stoppedAfter < 3; }, &error), 0);
  EXPECT_EQ(stoppedAfter, 3);
  std::string mode = "A";
  size_t inA = 0;
  EXPECT_EQ(store->Export("Demo", &mode, [&](const StoredScore& s) { inA += s.type == "A"; return true; }, &error), 1);
  EXPECT_EQ(inA, 2500u);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A database the first service made, before versions were recorded, moves forward and keeps
// its scores.
TEST(SqliteSchemaTest, AnUnversionedDatabaseMovesForward) {
  char folder[] = "/tmp/twxtra-store-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/old.db";
  ASSERT_TRUE(Exec(path,
                   "CREATE TABLE scores (id INTEGER PRIMARY KEY, game TEXT NOT NULL, type TEXT NOT NULL,"
                   " guid TEXT NOT NULL, name TEXT NOT NULL, account TEXT NOT NULL, score INTEGER NOT NULL,"
                   " data TEXT NOT NULL, version TEXT NOT NULL, created INTEGER NOT NULL, UNIQUE (game, guid));"
                   "CREATE TABLE accounts (game TEXT NOT NULL, name TEXT NOT NULL, salt BLOB NOT NULL,"
                   " hash BLOB NOT NULL, iterations INTEGER NOT NULL, PRIMARY KEY (game, name));"
                   "CREATE TABLE service (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                   "INSERT INTO scores VALUES (1, 'Demo', 'Easy', '" + Guid(1) + "', 'ann', '', 7, '', '1.0', 5);"));
  std::string why;
  bool created = true;
  std::unique_ptr<TestStore> store = TestStore::Open(path, &why, &created);
  ASSERT_NE(store, nullptr) << why;
  EXPECT_FALSE(created);
  EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
  std::vector<StoredScore> scores;
  ASSERT_TRUE(store->Scores("Demo", "Easy", 0, 10, &scores));
  ASSERT_EQ(scores.size(), 1u);
  StoredScore removed;
  EXPECT_EQ(store->Remove("Demo", Guid(1), "test", &removed, &why), 1) << why;
  store.reset();
  std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace
}  // namespace hiscore
