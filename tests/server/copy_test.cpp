// hiscore-server admin copy as an operator runs it, from a service's SQLite file to PostgreSQL:
// a service on the copy answers as the one on the file did and takes the old passwords; a target
// that holds a game already is refused untouched; a copy killed midway, run again, leaves every
// row once. Skipped without a PostgreSQL server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "store/store.h"
#include "test_store.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

const char kOtherGame[] = "Other=c2VjcmV0a2V5";

CommandRun Admin(const Folder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), "admin");
  return RunServerCommand(args, folder.path);
}

CommandRun Copy(const Folder& folder, const std::string& from, const std::string& to) {
  return Admin(folder, {"copy", "--from", from, "--to", to});
}

// The first column of the first row of a query on PostgreSQL; -1 when none.
int64_t Number(const std::string& uri, const std::string& sql) {
  auto rows = Rows(uri, sql);
  return rows.empty() || rows[0].empty() ? -1 : std::atoll(rows[0][0].c_str());
}

// The same on the SQLite file.
int64_t SqliteNumber(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
    n = sqlite3_column_int64(query, 0);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return n;
}

bool Has(const Response& r, const std::string& part) { return r.body.find(part) != std::string::npos; }
bool IsAccepted(const Response& r) {
  return r.answered && r.status == 200 && Has(r, "<hiscore") && !Has(r, "<message>") && !Has(r, "<protocolError>");
}

std::string ListOf(const std::string& game, const std::string& table, const std::string& mode) {
  return "/go/hiscore?lang=en&ver=1.0&action=get&game=" + UrlEncode(game) + "&type=" + UrlEncode(mode) +
         "&table=" + table + "&numScores=500";
}

// A PostgreSQL database of the shared test server, or the reason there is none.
std::string NewPostgres(std::string* why) {
  PostgresCluster* cluster = SharedPostgres(why);
  return cluster == nullptr ? "" : cluster->NewDatabase(why);
}

StoredScore Score(int guid, int32_t score, const std::string& name, const std::string& account, int64_t created) {
  StoredScore s;
  s.guid = GuidText(guid);
  s.score = score;
  s.name = name;
  s.account = account;
  s.data = "level=" + std::to_string(guid % 4) + "\tend";
  s.version = "1.2";
  s.created = created;
  return s;
}

// Scores of two games, as players and moderators made them on the SQLite service: "Demo" through
// the protocol (accounts with passwords, anonymous scores, two modes), "Other" through the store
// (a Latin-1 name, equal scores whose order is the order they came in, a mode with no name);
// then a ban, a removal restored, and an account's scores removed.
class CopiedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    target = NewPostgres(&why);
    if (target.empty()) GTEST_SKIP() << why;
    source = folder.path + "/scores.db";
    {
      ServiceProcess service;
      ASSERT_TRUE(service.Start(source, folder.path + "/fill.log", {"--game", kOtherGame}));
      struct {
        int guid, score;
        const char *name, *password, *type;
      } sent[] = {
          {1, 500, "alice", "apple", "Easy"},  {2, 700, "bob", "banana", "Easy"},   {3, 700, "carol", "cherry", "Easy"},
          {4, 300, "anon", "", "Easy"},        {5, 900, "alice", "apple", "Hard"},  {6, 100, "bob", "banana", "Hard"},
          {7, 900, "dave", "", "Hard"},        {8, 650, "carol", "cherry", "Hard"}, {9, 50, "bob", "banana", "Easy"},
      };
      for (const auto& s : sent) {
        ScoreToSend score(GuidText(s.guid), s.score, s.name, s.password);
        score.type = s.type;
        score.data = "lives=3";
        Response r = Request(service.port(), SubmitTarget(score), 30);
        ASSERT_TRUE(IsAccepted(r)) << s.guid << ": " << r.body;
      }
      ASSERT_EQ(service.Stop(20), 0);
    }
    std::unique_ptr<TestStore> store = TestStore::Open(source, &why);
    ASSERT_NE(store, nullptr) << why;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const StoredScore other[] = {Score(109, 40, "Zo\xeb", "", now - 40 * 86400), Score(103, 40, "tie b", "", now - 3600),
                                 Score(107, 40, "tie c", "", now - 3600),       Score(101, 90, "first", "", now),
                                 Score(105, 10, "low", "", now - 8 * 86400)};
    for (const StoredScore& s : other) ASSERT_EQ(store->AddScore("Other", "Pro", s, &why), AddResult::kStored) << why;
    ASSERT_EQ(store->AddScore("Other", "", Score(111, 5, "no mode", "", now), &why), AddResult::kStored) << why;
    ASSERT_EQ(store->SetBanned("Demo", "carol", true, "cheating", &why), 1) << why;
    StoredScore removed;
    ASSERT_EQ(store->Remove("Demo", GuidText(1), "looked odd", &removed, &why), 1) << why;
    std::vector<ModerationAction> removals;
    ASSERT_TRUE(store->Removals("Demo", 10, &removals, &why)) << why;
    ASSERT_EQ(store->Restore("Demo", removals.at(0).id, "it was fine", &why), 1) << why;
    ASSERT_EQ(store->RemoveAccountScores("Demo", "bob", "cheating", &bobRemoval, &why), 3) << why;
  }

  Folder folder;
  std::string source, target;
  int64_t bobRemoval = 0;
};

TEST_F(CopiedServiceTest, AServiceOnTheCopyAnswersAsOnTheFileAndKeepsThePasswords) {
  CommandRun copy = Copy(folder, source, target);
  ASSERT_EQ(copy.status, 0) << copy.err << copy.out;
  EXPECT_EQ(copy.out.find("DIFFERENT"), std::string::npos) << copy.out;
  EXPECT_NE(copy.out.find("scores\tOther\tPro\t5\t5\n"), std::string::npos) << copy.out;
  EXPECT_NE(copy.out.find("removals\tDemo\t-\t3\t3\n"), std::string::npos) << copy.out;

  ServiceProcess onFile, onCopy;
  ASSERT_TRUE(onFile.Start(source, folder.path + "/file.log", {"--game", kOtherGame}));
  ASSERT_TRUE(onCopy.Start(target, folder.path + "/copy.log", {"--game", kOtherGame}));
  struct Mode {
    const char *game, *mode;
  } modes[] = {{"Demo", "Easy"}, {"Demo", "Hard"}, {"Other", "Pro"}, {"Other", ""}};
  const char* const tables[] = {"alltime", "month", "week", "today"};
  std::vector<std::string> targets = {"/api/v1/games", "/"};
  for (const Mode& m : modes) {
    for (const char* table : tables) {
      targets.push_back(ListOf(m.game, table, m.mode));
      targets.push_back("/api/v1/games/" + UrlEncode(m.game) + "/scores?limit=500&category=" + table +
                        "&mode=" + UrlEncode(m.mode));
    }
    targets.push_back("/boards/" + UrlEncode(m.game) + "?mode=" + UrlEncode(m.mode));
    targets.push_back("/api/v1/games/" + UrlEncode(m.game) + "/scores?around=alice&mode=" + UrlEncode(m.mode));
  }
  for (const std::string& t : targets) {
    Response a = Request(onFile.port(), t), b = Request(onCopy.port(), t);
    ASSERT_TRUE(a.answered && b.answered) << t;
    EXPECT_EQ(a.status, 200) << t;
    EXPECT_EQ(b.status, a.status) << t;
    EXPECT_EQ(b.body, a.body) << t;
  }
  // The fixture's Latin-1 name and tied scores are in the lists compared.
  EXPECT_NE(Request(onCopy.port(), ListOf("Other", "alltime", "Pro")).body.find("Zo\xeb"), std::string::npos);

  // The old password is taken on the copy, and the new score is placed there as on the file
  // (a new id after the copied ones); a wrong one is refused; the ban holds.
  ScoreToSend right(GuidText(200), 800, "alice", "apple"), wrong(GuidText(201), 800, "alice", "pear"),
      banned(GuidText(202), 800, "carol", "cherry");
  Response fileReply = Request(onFile.port(), SubmitTarget(right), 30);
  Response copyReply = Request(onCopy.port(), SubmitTarget(right), 30);
  EXPECT_TRUE(IsAccepted(copyReply)) << copyReply.body;
  EXPECT_EQ(copyReply.body, fileReply.body);
  EXPECT_NE(copyReply.body.find("rank=\"1\""), std::string::npos) << copyReply.body;
  Response refused = Request(onCopy.port(), SubmitTarget(wrong), 30);
  EXPECT_NE(refused.body.find("wrong user name or password"), std::string::npos) << refused.body;
  Response bannedReply = Request(onCopy.port(), SubmitTarget(banned), 30);
  EXPECT_NE(bannedReply.body.find("may not send scores"), std::string::npos) << bannedReply.body;
  EXPECT_EQ(Request(onCopy.port(), ListOf("Demo", "alltime", "Easy")).body,
            Request(onFile.port(), ListOf("Demo", "alltime", "Easy")).body);

  // bob's removed scores come back on the copy, under the removal's id the file gave it.
  CommandRun restore = Admin(folder, {"--db", target, "restore", "--game", "Demo", "--id", std::to_string(bobRemoval)});
  ASSERT_EQ(restore.status, 0) << restore.err;
  Response restored = Request(onCopy.port(), ListOf("Demo", "alltime", "Hard"));
  EXPECT_NE(restored.body.find("bob"), std::string::npos) << restored.body;
  EXPECT_EQ(Number(target, "SELECT COUNT(*) FROM removals"), 0);
}

TEST_F(CopiedServiceTest, ATargetHoldingACopiedGameIsRefusedUntouched) {
  std::string why;
  {
    std::unique_ptr<TestStore> store = TestStore::Open(target, &why);
    ASSERT_NE(store, nullptr) << why;
    ASSERT_EQ(store->AddScore("Other", "Pro", Score(1, 1, "already here", "", 1000), &why), AddResult::kStored);
    ASSERT_EQ(store->AddScore("Third", "Pro", Score(1, 1, "another game", "", 1000), &why), AddResult::kStored);
  }
  CommandRun copy = Copy(folder, source, target);
  EXPECT_EQ(copy.status, 1);
  EXPECT_NE(copy.err.find("\"Other\"; nothing was written"), std::string::npos) << copy.err;
  EXPECT_EQ(copy.err.find("\"Demo\""), std::string::npos) << copy.err;
  EXPECT_EQ(copy.err.find("\"Third\""), std::string::npos) << copy.err;
  for (const char* table : {"scores", "accounts", "bans", "removals", "moderation"}) {
    EXPECT_EQ(Number(target, std::string("SELECT COUNT(*) FROM ") + table + " WHERE game = 'Demo'"), 0) << table;
  }
  EXPECT_EQ(Number(target, "SELECT COUNT(*) FROM scores"), 2);
}

// A source big enough that the copy is still sending scores when it is killed.
TEST(InterruptedCopyTest, RunAgainAfterSigkillEveryRowOnce) {
  std::string why;
  std::string target = NewPostgres(&why);
  if (target.empty()) GTEST_SKIP() << why;
  Folder folder;
  std::string source = folder.path + "/large.db";
  const int kRows = 200000;
  {
    std::unique_ptr<TestStore> store = TestStore::Open(source, &why);
    ASSERT_NE(store, nullptr) << why;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
  std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
      ") INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
      "SELECT CASE i % 5 WHEN 0 THEN 'Other' ELSE 'Demo' END, CASE i % 3 WHEN 0 THEN 'Easy' ELSE 'Hard' END, "
      "printf('%032x', i), 'player ' || (i % 3000), CASE WHEN i % 2 = 0 THEN 'player ' || (i % 3000) ELSE '' END, "
      "(i * 7919) % 100000, 'level=' || (i % 10), '1.0', 1700000000 + i FROM n;"
      "INSERT INTO accounts (game, name, salt, hash, iterations) SELECT game, account, randomblob(16), "
      "randomblob(32), 200000 FROM scores WHERE account <> '' GROUP BY game, account;";
  ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  {
    std::unique_ptr<TestStore> store = TestStore::Open(source, &why);
    int64_t action = 0;
    ASSERT_GT(store->RemoveAccountScores("Demo", "player 2", "test", &action, &why), 0) << why;
    ASSERT_EQ(store->SetBanned("Demo", "player 4", true, "test", &why), 1) << why;
  }

  std::string out = folder.path + "/copy.out", err = folder.path + "/copy.err";
  pid_t pid = StartServerCommand({"admin", "copy", "--from", source, "--to", target}, out, err);
  auto until = Clock::now() + std::chrono::seconds(120);
  while (FileText(err).find("scores: 100000 of") == std::string::npos && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(FileText(err).find("scores: 100000 of"), std::string::npos) << FileText(err);
  ASSERT_EQ(FileText(err).find("committed"), std::string::npos) << "the copy ended before it could be cut";
  kill(pid, SIGKILL);
  ASSERT_EQ(WaitForExit(pid), 128 + SIGKILL);

  CommandRun again = Copy(folder, source, target);
  ASSERT_EQ(again.status, 0) << again.err << again.out;
  EXPECT_EQ(again.out.find("DIFFERENT"), std::string::npos) << again.out;
  // Every table as the file has it: a row written twice would show in the tables that have no
  // key to refuse it (removals, moderation, bans are counted against the file's own counts).
  for (const char* table : {"scores", "accounts", "bans", "removals", "moderation"}) {
    std::string count = std::string("SELECT COUNT(*) FROM ") + table;
    EXPECT_EQ(Number(target, count), SqliteNumber(source, count)) << table;
  }
  EXPECT_GT(Number(target, "SELECT COUNT(*) FROM removals"), 0);
}

}  // namespace
}  // namespace test
}  // namespace hiscore
