// The service with a read database: a streaming standby of its PostgreSQL server. Lists, boards
// (each player's best, their ranks, "Find me") and the API are read there while the primary takes
// the submissions, gives their ranks and checks the names they are sent under (the standby's
// replay is paused, so what it serves is told apart from what the primary holds); and a standby
// that stops answering sends the reads back to the primary within the store deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const int kStoreSeconds = 4;
const double kAnswerWithin = kStoreSeconds + 1.5;  // the deadline, and a little for a loaded machine

bool Has(const Response& r, const std::string& part) { return r.body.find(part) != std::string::npos; }

// The first row of a board page's table.
std::string FirstRow(const Response& page) {
  size_t body = page.body.find("<tbody>");
  return body == std::string::npos ? "" : page.body.substr(body, page.body.find("</tr>", body) - body);
}

void Signal(const PostgresCluster& cluster, int signal) {
  for (int pid : cluster.Processes()) kill(pid, signal);
}

// Waits until `condition` holds, at most `seconds`.
template <typename Condition>
bool Eventually(double seconds, Condition condition) {
  for (auto start = Clock::now(); SecondsSince(start) < seconds; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    if (condition()) return true;
  }
  return condition();
}

std::string One(const std::string& uri, const std::string& sql) {
  auto rows = Rows(uri, sql);
  return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "(none)";
}

TEST(ReadReplicaTest, ListsFromTheStandbyAndBackToThePrimaryWhenItStops) {
  std::string why;
  PostgresCluster* primary = SharedPostgres(&why);
  if (primary == nullptr) GTEST_SKIP() << why;
  std::string db = primary->NewDatabase(&why);
  ASSERT_FALSE(db.empty()) << why;
  std::string name = db.substr(db.rfind('/') + 1);
  PostgresCluster standby;
  ASSERT_TRUE(standby.StartStandby(*primary, &why)) << why;
  std::string standbyDb = standby.Uri(name);

  Folder folder;
  std::string log = folder.path + "/service.log";
  ServiceProcess service;
  ASSERT_TRUE(service.Start(db, log,
                            {"--db-read", standbyDb + "?application_name=hiscore-reads", "--store-seconds",
                             std::to_string(kStoreSeconds)}))
      << FileText(log);
  // The tables the service made on the primary reach the standby.
  ASSERT_TRUE(Eventually(20, [&] { return One(standbyDb, "SELECT to_regclass('scores') IS NOT NULL") == "t"; }));
  auto submit = [&](int n) { return Request(service.port(), SubmitTarget({GuidText(n), n * 100}), 30); };
  auto list = [&] { return Request(service.port(), ListTarget("alltime"), 30); };
  auto api = [&] { return Request(service.port(), "/api/v1/games/Demo/scores?mode=Easy", 30); };
  auto board = [&](const std::string& query) { return Request(service.port(), "/boards/Demo" + query, 30); };
  auto withAccount = [&](int n, const std::string& name) {
    return Request(service.port(), SubmitTarget({GuidText(n), n, name, "secret"}), 30);
  };

  Response first = submit(1);
  ASSERT_TRUE(Has(first, "rank=\"1\"")) << first.body;
  ASSERT_FALSE(Has(withAccount(50, "Ann"), "<message>"));
  ASSERT_TRUE(Eventually(20, [&] { return One(standbyDb, "SELECT COUNT(*) FROM scores") == "2"; }));
  EXPECT_TRUE(Has(list(), GuidText(1)));

  // The standby stops replaying: a new score is accepted and ranked by the primary, and the lists
  // leave it out while the standby is within the default bound of 5 s behind (when this machine
  // was quick enough to ask within it); past the bound, reads go to the primary, and back to the
  // standby once it has caught up.
  ASSERT_EQ(One(standbyDb, "SELECT pg_wal_replay_pause()"), "");
  auto paused = Clock::now();
  Response second = submit(2);
  EXPECT_TRUE(Has(second, "rank=\"1\"")) << "ranked on the primary: " << second.body;
  ASSERT_FALSE(Has(withAccount(20, "Zed"), "<message>"));
  // The name a new account holds is checked on the primary, which has it.
  EXPECT_TRUE(Has(Request(service.port(), SubmitTarget({GuidText(21), 21, "ZED"}), 30), "<message>"));
  Response listed = list(), fromApi = api(), best = board(""), ann = board("?around=ANN"), zed = board("?around=zed");
  if (SecondsSince(paused) < 3) {
    EXPECT_TRUE(Has(listed, GuidText(1)) && !Has(listed, GuidText(2))) << "not read from the standby: " << listed.body;
    EXPECT_EQ(fromApi.status, 200);
    EXPECT_TRUE(Has(fromApi, "\"score\":100") && !Has(fromApi, "\"score\":200")) << fromApi.body;
    // The board's rows and their ranks from the standby alike: a rank counted on the primary
    // would put 100 second, under the 200 the page does not show.
    std::string top = FirstRow(best);
    EXPECT_TRUE(Has(best, "<td class=\"score\">100</td>") && !Has(best, "<td class=\"score\">200</td>")) << best.body;
    EXPECT_NE(top.find("<td class=\"rank\">1</td>"), std::string::npos) << top;
    EXPECT_NE(top.find("<td class=\"score\">100</td>"), std::string::npos) << top;
    // "Find me" finds the accounts the standby has, and not one made since.
    EXPECT_TRUE(Has(ann, "<tr class=\"me top top2\"><td class=\"rank\">2</td>")) << ann.body;
    EXPECT_TRUE(Has(zed, "No account is named zed.")) << "found on the primary: " << zed.body;
  }
  EXPECT_EQ(One(standbyDb, "SELECT COUNT(*) > 0 FROM pg_stat_activity WHERE application_name = 'hiscore-reads'"), "t");
  EXPECT_EQ(One(db, "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'hiscore-reads'"), "0");
  EXPECT_TRUE(Eventually(30, [&] { return Has(list(), GuidText(2)); })) << "read from the primary past the bound";
  EXPECT_EQ(One(standbyDb, "SELECT pg_is_wal_replay_paused()"), "t") << "still behind";
  Response behind = Request(service.port(), "/metrics", 10);
  EXPECT_NE(behind.body.find("\nhiscore_store_replica_up 0\n"), std::string::npos) << behind.body;
  size_t lag = behind.body.find("\nhiscore_store_replica_lag_seconds ");
  ASSERT_NE(lag, std::string::npos) << behind.body;
  EXPECT_GT(std::atof(behind.body.c_str() + lag + 35), 5);
  EXPECT_NE(FileText(log).find("s behind the primary"), std::string::npos) << FileText(log);
  ASSERT_EQ(One(standbyDb, "SELECT pg_wal_replay_resume()"), "");
  EXPECT_TRUE(Eventually(20, [&] {
    return Request(service.port(), "/metrics", 10).body.find("\nhiscore_store_replica_up 1\n") != std::string::npos;
  })) << "the standby serves again once caught up";
  EXPECT_TRUE(Has(list(), GuidText(2)));

  // The standby stops answering at all (every process stopped) with a score it has not replayed:
  // the list is read from the primary instead, within the deadline, and the next at once.
  ASSERT_EQ(One(standbyDb, "SELECT pg_wal_replay_pause()"), "");
  ASSERT_TRUE(Has(submit(3), "rank=\"1\""));
  ASSERT_FALSE(Has(withAccount(30, "Kim"), "<message>"));
  Signal(standby, SIGSTOP);
  auto asked = Clock::now();
  Response fallen = list();
  double took = SecondsSince(asked);
  EXPECT_TRUE(Has(fallen, GuidText(3))) << "not read from the primary: " << fallen.body;
  EXPECT_LT(took, kAnswerWithin);
  asked = Clock::now();
  Response fromPrimary = board(""), kim = board("?around=KIM");
  EXPECT_EQ(fromPrimary.status, 200);
  EXPECT_NE(FirstRow(fromPrimary).find("<td class=\"score\">300</td>"), std::string::npos) << "the board from the primary too";
  EXPECT_TRUE(Has(kim, "<tr class=\"me")) << "an account the standby lacks found on the primary: " << kim.body;
  EXPECT_TRUE(Has(api(), "\"score\":300")) << "the API from the primary too";
  EXPECT_LT(SecondsSince(asked), kAnswerWithin) << "later reads go straight to the primary";
  EXPECT_NE(FileText(log).find("reads go to the primary"), std::string::npos) << FileText(log);
  Response metrics = Request(service.port(), "/metrics", 10);
  EXPECT_NE(metrics.body.find("\nhiscore_store_replica_up 0\n"), std::string::npos) << metrics.body;
  size_t fallbacks = metrics.body.find("\nhiscore_store_read_fallbacks_total ");
  ASSERT_NE(fallbacks, std::string::npos);
  EXPECT_GE(std::atoi(metrics.body.c_str() + fallbacks + 36), 1) << "the read sent back is counted";

  // Readiness is the primary's: ready while only the standby is stopped, not ready within the
  // deadline while the primary is, and the process still answers its health check.
  EXPECT_EQ(Request(service.port(), "/readyz", 10).status, 200);
  Signal(*primary, SIGSTOP);
  asked = Clock::now();
  Response notReady = Request(service.port(), "/readyz", 30);
  double readyTook = SecondsSince(asked);
  Response health = Request(service.port(), "/healthz", 10);
  Signal(*primary, SIGCONT);
  EXPECT_EQ(notReady.status, 503) << notReady.body;
  EXPECT_LT(readyTook, kAnswerWithin);
  EXPECT_EQ(health.status, 200);

  Signal(standby, SIGCONT);
  EXPECT_EQ(service.Stop(10), 0);
}

// A read database that is not a copy of the primary's, though it has the same tables, is refused
// at the start; a standby that is promoted (a switchover, an operator's mistake) has left the
// primary, and reads go to the primary from then on.
TEST(ReadReplicaTest, OnlyACopyOfThePrimarysDatabaseServesReads) {
  std::string why;
  PostgresCluster* primary = SharedPostgres(&why);
  if (primary == nullptr) GTEST_SKIP() << why;
  std::string db = primary->NewDatabase(&why);
  std::string other = primary->NewDatabase(&why);
  ASSERT_FALSE(db.empty() || other.empty()) << why;
  Folder folder;
  {
    // The other database gets the same tables from a service of its own.
    ServiceProcess maker;
    ASSERT_TRUE(maker.Start(other, folder.path + "/maker.log")) << FileText(folder.path + "/maker.log");
    EXPECT_EQ(maker.Stop(10), 0);
  }
  ServiceProcess refused;
  std::string refusedLog = folder.path + "/refused.log";
  EXPECT_FALSE(refused.Start(db, refusedLog, {"--db-read", other}));
  EXPECT_EQ(refused.exitStatus(), 1);
  EXPECT_NE(FileText(refusedLog).find("is not a copy of"), std::string::npos) << FileText(refusedLog);

  PostgresCluster standby;
  ASSERT_TRUE(standby.StartStandby(*primary, &why)) << why;
  std::string standbyDb = standby.Uri(db.substr(db.rfind('/') + 1));
  std::string log = folder.path + "/service.log";
  ServiceProcess service;
  ASSERT_TRUE(service.Start(db, log, {"--db-read", standbyDb, "--store-seconds", std::to_string(kStoreSeconds)}))
      << FileText(log);
  auto submit = [&](int n) { return Request(service.port(), SubmitTarget({GuidText(n), n * 100}), 30); };
  auto list = [&] { return Request(service.port(), ListTarget("alltime"), 30); };
  ASSERT_TRUE(Has(submit(1), "rank=\"1\""));
  EXPECT_TRUE(Eventually(20, [&] {
    return Request(service.port(), "/metrics", 10).body.find("\nhiscore_store_replica_up 1\n") != std::string::npos;
  })) << FileText(log);
  ASSERT_TRUE(Eventually(20, [&] { return Has(list(), GuidText(1)); }));

  ASSERT_EQ(One(standbyDb, "SELECT pg_promote()"), "t");
  ASSERT_TRUE(Has(submit(2), "rank=\"1\""));
  EXPECT_TRUE(Eventually(20, [&] { return Has(list(), GuidText(2)); })) << "read from the primary";
  EXPECT_NE(FileText(log).find("no longer a standby"), std::string::npos) << FileText(log);
  EXPECT_NE(Request(service.port(), "/metrics", 10).body.find("\nhiscore_store_replica_up 0\n"), std::string::npos);
  EXPECT_EQ(service.Stop(10), 0);
}

}  // namespace
}  // namespace test
}  // namespace hiscore
