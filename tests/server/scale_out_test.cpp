// Several service processes on one PostgreSQL database, as behind a load balancer: eight clients
// submit through two processes at once, with GUIDs that overlap and accounts claimed by several
// clients at the same moment. Afterwards the database holds each score once, each account once,
// no score credited to an account whose password it was not sent with, and both processes give
// the same lists.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "base/password_hasher.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

bool IsAccepted(const Response& r) {
  return r.answered && r.status == 200 && r.body.find("<hiscore") != std::string::npos &&
         r.body.find("<message>") == std::string::npos && r.body.find("<protocolError>") == std::string::npos;
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

struct Sent {
  ScoreToSend score;
  bool accepted = false;
};

TEST(ScaleOutTest, TwoProcessesOnOneDatabaseStoreEachScoreAndAccountOnce) {
  std::string why;
  PostgresCluster* cluster = SharedPostgres(&why);
  if (cluster == nullptr) GTEST_SKIP() << why;
  std::string uri = cluster->NewDatabase(&why);
  ASSERT_FALSE(uri.empty()) << why;
  char folder[] = "/tmp/twxtra-scale-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);

  // Both start at once on the empty database: one makes the tables, the other waits for it.
  const std::vector<std::string> settings = {"--submissions-per-minute", "0", "--password-failures-per-minute", "0",
                                             "--password-iterations", "10000"};
  ServiceProcess services[2];
  bool started[2] = {};
  {
    std::thread second([&] { started[1] = services[1].Start(uri, std::string(folder) + "/b.log", settings); });
    started[0] = services[0].Start(uri, std::string(folder) + "/a.log", settings);
    second.join();
  }
  ASSERT_TRUE(started[0]) << FileText(std::string(folder) + "/a.log");
  ASSERT_TRUE(started[1]) << FileText(std::string(folder) + "/b.log");

  const int kClients = 8, kShared = 40, kAccounts = 4;
  std::vector<std::vector<Sent>> sent(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kShared; ++i) {
        Sent s;
        // Every client sends the same forty GUIDs; two of them send every fifth with another score.
        s.score.guid = GuidText(1000 + i);
        s.score.score = 100 + i + ((c % 4 == 3 && i % 5 == 0) ? 1 : 0);
        s.score.name = "anon" + std::to_string(c);
        if (i < kAccounts) {
          // First, mixed in: a claim on each racing account name, with this client's own password.
          Sent claim;
          claim.score.guid = GuidText(5000 + c * 10 + i);
          claim.score.score = 10 + c;
          claim.score.name = "racer" + std::to_string(i);
          claim.score.password = "pw" + std::to_string(c);
          claim.accepted = IsAccepted(Request(services[(c + i + 1) % 2].port(), SubmitTarget(claim.score), 60));
          sent[c].push_back(claim);
        }
        s.accepted = IsAccepted(Request(services[(c + i) % 2].port(), SubmitTarget(s.score), 60));
        sent[c].push_back(s);
      }
    });
  }
  for (std::thread& t : clients) t.join();

  // Every GUID once, and every accepted score stored with the value it was accepted with.
  std::map<std::string, std::vector<std::string>> stored;  // guid: score, account, name
  for (auto& row : Rows(uri, "SELECT guid, COUNT(*), MIN(score), MIN(account), MIN(name) FROM scores GROUP BY guid")) {
    EXPECT_EQ(row[1], "1") << "GUID " << row[0] << " stored " << row[1] << " times";
    stored[row[0]] = {row[2], row[3], row[4]};
  }
  std::set<std::string> sentGuids;
  int accepted = 0;
  for (auto& client : sent) {
    for (const Sent& s : client) {
      sentGuids.insert(s.score.guid);
      if (!s.accepted) continue;
      ++accepted;
      ASSERT_TRUE(stored.count(s.score.guid)) << "accepted and not stored: " << s.score.guid;
      EXPECT_EQ(stored[s.score.guid][0], std::to_string(s.score.score)) << s.score.guid;
    }
  }
  for (auto& row : stored) EXPECT_TRUE(sentGuids.count(row.first)) << row.first;
  EXPECT_EQ(stored.size(), static_cast<size_t>(kShared + kAccounts)) << "one of each shared GUID and one per account";
  EXPECT_GE(accepted, kShared);

  // Each account once; its one credited score was sent with the password it was made with.
  auto accounts = Rows(uri, "SELECT name, COUNT(*), MIN(encode(salt, 'hex')), MIN(encode(hash, 'hex')), "
                            "MIN(iterations) FROM accounts GROUP BY name ORDER BY name");
  ASSERT_EQ(accounts.size(), static_cast<size_t>(kAccounts));
  for (auto& account : accounts) {
    EXPECT_EQ(account[1], "1") << account[0];
    std::string salt = Unhex(account[2]), hash = Unhex(account[3]);
    int iterations = std::atoi(account[4].c_str());
    int credited = 0;
    for (auto& client : sent) {
      for (const Sent& s : client) {
        if (s.score.name != account[0]) continue;
        bool matches = HashPassword(s.score.password, salt, iterations) == hash;
        auto row = stored.find(s.score.guid);
        if (row != stored.end()) {
          ++credited;
          EXPECT_TRUE(matches) << "a score credited to " << account[0] << " with another password";
          EXPECT_EQ(row->second[1], account[0]);
        }
        if (s.accepted) {
          EXPECT_TRUE(matches);
        }
      }
    }
    EXPECT_EQ(credited, 1) << account[0] << ": only the claim that made it is credited";
  }

  // The same lists and ranks from either process.
  for (const char* table : {"alltime", "today"}) {
    Response a = Request(services[0].port(), ListTarget(table), 30);
    Response b = Request(services[1].port(), ListTarget(table), 30);
    ASSERT_TRUE(a.answered && b.answered);
    EXPECT_EQ(a.body, b.body) << table;
    EXPECT_NE(a.body.find("rank=\"" + std::to_string(kShared + kAccounts) + "\""), std::string::npos) << a.body;
  }
  EXPECT_EQ(services[0].Stop(20), 0);
  EXPECT_EQ(services[1].Stop(20), 0);
  // In the sanitizer builds the processes are checked too: a report in either log fails.
  for (const char* log : {"/a.log", "/b.log"}) {
    std::string text = FileText(folder + std::string(log));
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
  }
  std::system(("rm -rf " + std::string(folder)).c_str());
}

// One of two processes killed with SIGKILL while eight clients submit through both: every score
// either process answered as accepted is in the database, once.
TEST(ScaleOutTest, AProcessKilledUnderLoadLosesNoAcceptedScore) {
  std::string why;
  PostgresCluster* cluster = SharedPostgres(&why);
  if (cluster == nullptr) GTEST_SKIP() << why;
  std::string uri = cluster->NewDatabase(&why);
  ASSERT_FALSE(uri.empty()) << why;
  char made[] = "/tmp/twxtra-kill-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string folder = made;
  const std::vector<std::string> settings = {"--submissions-per-minute", "0"};
  ServiceProcess services[2];
  ASSERT_TRUE(services[0].Start(uri, folder + "/a.log", settings)) << FileText(folder + "/a.log");
  ASSERT_TRUE(services[1].Start(uri, folder + "/b.log", settings)) << FileText(folder + "/b.log");
  int ports[2] = {services[0].port(), services[1].port()};

  std::mutex mutex;
  std::map<std::string, int> accepted;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 60; ++i) {
        ScoreToSend s(GuidText(c * 1000 + i), c * 1000 + i, "player" + std::to_string(c));
        Response r = Request(ports[(c + i) % 2], SubmitTarget(s), 30);
        ++answered;
        if (!IsAccepted(r)) continue;
        std::lock_guard<std::mutex> lock(mutex);
        accepted[s.guid] = s.score;
      }
    });
  }
  // Killed once a share of the load has been answered, so that scores are under way on it.
  while (answered.load() < 120) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  services[0].Kill9();
  for (std::thread& t : clients) t.join();

  std::map<std::string, std::pair<int, int>> stored;  // guid: score, copies
  for (auto& row : Rows(uri, "SELECT guid, MIN(score), COUNT(*) FROM scores GROUP BY guid")) {
    stored[row[0]] = {std::atoi(row[1].c_str()), std::atoi(row[2].c_str())};
  }
  EXPECT_GE(accepted.size(), 100u) << "too few scores accepted for the kill to show anything";
  for (const auto& [guid, score] : accepted) {
    auto found = stored.find(guid);
    ASSERT_NE(found, stored.end()) << "accepted and not stored: " << guid;
    EXPECT_EQ(found->second, std::make_pair(score, 1)) << guid;
  }
  EXPECT_EQ(services[1].Stop(20), 0);
  std::system(("rm -rf " + folder).c_str());
}

bool Shows(const Response& r, const std::string& name) {
  return r.answered && r.body.find("name=\"" + name + "\"") != std::string::npos;
}

// Lists kept in memory by two processes on one database. A score stored through one process is
// on that process's lists at once, and on the other's once the lists it keeps reach their age
// (--list-cache-ms); a moderator's removal (the admin command, a third process) likewise. The
// waits are the stated age itself, so a slow machine only makes the lists fresher.
TEST(ScaleOutTest, KeptListsShowWritesMadeElsewhereWithinTheirAge) {
  std::string why;
  PostgresCluster* cluster = SharedPostgres(&why);
  if (cluster == nullptr) GTEST_SKIP() << why;
  std::string uri = cluster->NewDatabase(&why);
  ASSERT_FALSE(uri.empty()) << why;
  char made[] = "/tmp/twxtra-kept-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string folder = made;
  const int kAgeMs = 800;
  const std::vector<std::string> settings = {"--submissions-per-minute", "0", "--list-cache-ms", std::to_string(kAgeMs)};
  ServiceProcess a, b;
  ASSERT_TRUE(a.Start(uri, folder + "/a.log", settings)) << FileText(folder + "/a.log");
  ASSERT_TRUE(b.Start(uri, folder + "/b.log", settings)) << FileText(folder + "/b.log");
  auto age = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(kAgeMs)); };

  ASSERT_TRUE(IsAccepted(Request(a.port(), SubmitTarget({GuidText(1), 100, "ann"}), 30)));
  Response first = Request(b.port(), ListTarget("alltime"), 30);
  ASSERT_TRUE(Shows(first, "ann")) << first.body;
  // Asked again within its age (a few tries: a loaded machine may take longer than that between
  // two requests), the list is answered from memory.
  bool kept = false;
  for (int i = 0; i < 10 && !kept; ++i) {
    EXPECT_EQ(Request(b.port(), ListTarget("alltime"), 30).body, first.body);
    kept = FileText(folder + "/b.log").find("list, kept in memory") != std::string::npos;
  }
  EXPECT_TRUE(kept) << "the list was not kept";

  ASSERT_TRUE(IsAccepted(Request(a.port(), SubmitTarget({GuidText(2), 200, "bob"}), 30)));
  EXPECT_TRUE(Shows(Request(a.port(), ListTarget("alltime"), 30), "bob")) << "not at once on its own process";
  age();
  EXPECT_TRUE(Shows(Request(b.port(), ListTarget("alltime"), 30), "bob")) << "not on the other process within the age";

  std::string remove = std::string(TW_HISCORE_SERVER_PATH) + " admin --db '" + uri + "' remove --game Demo --guid " +
                       GuidText(2) + " --reason test >" + folder + "/admin.out 2>&1";
  ASSERT_EQ(std::system(remove.c_str()), 0) << FileText(folder + "/admin.out");
  age();
  for (ServiceProcess* p : {&a, &b}) {
    Response after = Request(p->port(), ListTarget("alltime"), 30);
    EXPECT_TRUE(Shows(after, "ann")) << after.body;
    EXPECT_FALSE(Shows(after, "bob")) << "a removal not seen within the age";
  }
  EXPECT_EQ(a.Stop(20), 0);
  EXPECT_EQ(b.Stop(20), 0);
  std::system(("rm -rf " + folder).c_str());
}

// Processes on one PostgreSQL database keep their lists under the database's version of them:
// a player sent to another process right after a score (a load balancer's next pick) sees that
// score at once, and a moderator's removal is seen at once too, while a list nothing has changed
// is answered from memory.
TEST(ScaleOutTest, KeptListsShowEveryProcesssWritesAtOnce) {
  std::string why;
  PostgresCluster* cluster = SharedPostgres(&why);
  if (cluster == nullptr) GTEST_SKIP() << why;
  std::string uri = cluster->NewDatabase(&why);
  ASSERT_FALSE(uri.empty()) << why;
  char made[] = "/tmp/twxtra-unkept-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string folder = made;
  const std::vector<std::string> settings = {"--submissions-per-minute", "0"};
  ServiceProcess a, b;
  ASSERT_TRUE(a.Start(uri, folder + "/a.log", settings)) << FileText(folder + "/a.log");
  ASSERT_TRUE(b.Start(uri, folder + "/b.log", settings)) << FileText(folder + "/b.log");

  ASSERT_TRUE(IsAccepted(Request(a.port(), SubmitTarget({GuidText(1), 100, "ann"}), 30)));
  // The same list twice on b: the second is answered from memory.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Shows(Request(b.port(), ListTarget("alltime"), 30), "ann"));
  // (The request's log line is written once its reply has gone: looked for a while.)
  bool keptSaid = false;
  for (int i = 0; i < 100 && !keptSaid; ++i) {
    keptSaid = FileText(folder + "/b.log").find("kept in memory, still current") != std::string::npos;
    if (!keptSaid) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(keptSaid) << FileText(folder + "/b.log");
  ASSERT_TRUE(IsAccepted(Request(a.port(), SubmitTarget({GuidText(2), 200, "bob"}), 30)));
  EXPECT_TRUE(Shows(Request(b.port(), ListTarget("alltime"), 30), "bob")) << "a score sent through a not on b's list";

  std::string remove = std::string(TW_HISCORE_SERVER_PATH) + " admin --db '" + uri + "' remove --game Demo --guid " +
                       GuidText(2) + " --reason test >" + folder + "/admin.out 2>&1";
  ASSERT_TRUE(Shows(Request(b.port(), ListTarget("alltime"), 30), "bob"));
  ASSERT_EQ(std::system(remove.c_str()), 0) << FileText(folder + "/admin.out");
  Response after = Request(b.port(), ListTarget("alltime"), 30);
  EXPECT_TRUE(Shows(after, "ann")) << after.body;
  EXPECT_FALSE(Shows(after, "bob")) << "a removal made elsewhere not seen at once";
  EXPECT_EQ(a.Stop(20), 0);
  EXPECT_EQ(b.Stop(20), 0);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
}  // namespace test
}  // namespace hiscore
