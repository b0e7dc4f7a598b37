// The service on PostgreSQL while the database misbehaves, as a public service meets it: a
// restart under load, a server that stops answering, a table lock held elsewhere, sessions
// terminated by an operator, and two service processes sharing the limits. Each case runs the
// built hiscore-server against a throw-away PostgreSQL server and checks what must hold for it;
// every case then checks that each submission answered as accepted is in the database once, with
// the score it was accepted with.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Has(const Response& r, const std::string& part) { return r.body.find(part) != std::string::npos; }
bool IsAccepted(const Response& r) {
  return r.answered && r.status == 200 && Has(r, "<hiscore") && !Has(r, "<message>") && !Has(r, "<protocolError>");
}
bool IsMessage(const Response& r) { return r.answered && r.status == 200 && Has(r, "<message>"); }

// The store deadline of the cases that wait for it: short, so they stay short. The other cases
// keep a long one, so that a loaded machine never turns a slow answer into a refusal.
const char kShortStoreSeconds[] = "2";
const double kAnswerWithin = 2 + 1.5;  // the deadline and the "about a second" after it

// One case's database and service processes, and the submissions they accepted.
class Fault {
 public:
  explicit Fault(const std::string& encoding = "") {
    std::string why;
    cluster = SharedPostgres(&why);
    if (cluster == nullptr) {
      skip = why;
      return;
    }
    db = cluster->NewDatabase(&why, encoding);
    if (db.empty()) skip = why;
    char folderTemplate[] = "/tmp/twdbfault.XXXXXX";
    folder = mkdtemp(folderTemplate);
  }
  ~Fault() {
    for (auto& s : services) s->Kill9();
    std::system(("rm -rf " + folder).c_str());
  }

  // Starts one more service process on the database.
  ServiceProcess* Start(std::vector<std::string> args = {}) {
    if (std::find(args.begin(), args.end(), "--store-seconds") == args.end()) {
      args.insert(args.end(), {"--store-seconds", "15"});
    }
    args.insert(args.end(), {"--password-iterations", "10000"});
    services.emplace_back(new ServiceProcess());
    std::string log = folder + "/service" + std::to_string(services.size()) + ".log";
    logs.push_back(log);
    return services.back()->Start(db, log, args) ? services.back().get() : nullptr;
  }
  std::string Log(size_t i = 0) const { return FileText(logs[i]); }
  // The log once it holds `part`, or after a few seconds: a request's line is written as it ends.
  std::string LogOnceItHas(const std::string& part, size_t i = 0) const {
    std::string text = Log(i);
    for (auto start = Clock::now(); text.find(part) == std::string::npos && SecondsSince(start) < 5;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      text = Log(i);
    }
    return text;
  }

  Response Submit(const ScoreToSend& s, size_t service = 0, const char* source = "127.0.0.1", double seconds = 30) {
    Response r = Request(services[service]->port(), SubmitTarget(s), seconds, source);
    if (IsAccepted(r)) {
      std::lock_guard<std::mutex> lock(mutex);
      accepted[s.guid] = s.score;
    }
    return r;
  }
  Response Get(const std::string& target, double seconds = 30, size_t service = 0) {
    return Request(services[service]->port(), target, seconds);
  }

  // Every accepted score is stored once, with the score it was accepted with.
  void CheckAcceptedStoredOnce() {
    std::map<std::string, std::pair<int, int>> stored;
    for (const auto& row : Rows(db, "SELECT guid, MIN(score), COUNT(*) FROM scores GROUP BY guid")) {
      stored[row[0]] = {std::atoi(row[1].c_str()), std::atoi(row[2].c_str())};
    }
    for (const auto& [guid, score] : accepted) {
      auto found = stored.find(guid);
      ASSERT_NE(found, stored.end()) << "accepted but not stored: " << guid;
      EXPECT_EQ(found->second, std::make_pair(score, 1)) << guid;
    }
  }

  PostgresCluster* cluster = nullptr;
  std::string skip, db, folder;
  std::vector<std::unique_ptr<ServiceProcess>> services;
  std::vector<std::string> logs;
  std::mutex mutex;
  std::map<std::string, int> accepted;
};

// Sends SIGSTOP or SIGCONT to every process of the database server.
void SignalServer(PostgresCluster* cluster, int signal) {
  for (int pid : cluster->Processes()) kill(pid, signal);
}

// The texts a game sends are ISO-8859-1 bytes: "Renée" and "Zoé".
const std::string kRenee = "Ren\xe9" "e";
const std::string kZoe = "Zo\xe9";

// A database in LATIN1, restarted while scores arrive: names are stored and listed intact before
// and after, no second account is made under a name, and the service is back once the database
// is.
TEST(DatabaseFaultTest, Latin1DatabaseRestartedUnderLoad) {
  Fault f("LATIN1");
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  ASSERT_NE(f.Start({}), nullptr) << f.Log();
  ASSERT_TRUE(IsAccepted(f.Submit({GuidText(1), 100, kZoe, "right"})));
  std::atomic<bool> stop{false};
  std::atomic<int> next{1000};
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&] {
      while (!stop.load()) {
        int n = next++;
        // From 200 addresses, as many players send them, each within the default limit.
        std::string source = "127.0.4." + std::to_string(n % 200 + 1);
        f.Submit({GuidText(n), n % 500, kRenee}, 0, source.c_str());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string why;
  ASSERT_TRUE(f.cluster->Restart(&why)) << why;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  for (auto& t : load) t.join();

  Response after;
  for (auto start = Clock::now(); !IsAccepted(after) && SecondsSince(start) < 10;) {
    after = f.Submit({GuidText(900), 900, kRenee});
  }
  EXPECT_TRUE(IsAccepted(after)) << "not back after the restart: " << after.body;
  // Read back in UTF-8, every name is one of the two sent: none lost its accent, none doubled.
  auto strange = Rows(f.db, "SELECT name, COUNT(*) FROM scores WHERE name NOT IN ('Renée', 'Zoé') GROUP BY name");
  EXPECT_TRUE(strange.empty()) << "a name stored as " << (strange.empty() ? "" : strange[0][0]);
  Response list = f.Get(ListTarget("alltime"));
  ASSERT_TRUE(list.answered);
  EXPECT_TRUE(Has(list, "name=\"" + kRenee + "\"")) << list.body.substr(0, 300);
  EXPECT_FALSE(Has(list, "Ren?e")) << list.body.substr(0, 300);
  // The same name with a wrong password is a wrong password, not a new account.
  Response wrong = f.Submit({GuidText(901), 1, kZoe, "wrong"});
  EXPECT_TRUE(Has(wrong, "hiscore.error.invalidUsernameOrPassword")) << wrong.body;
  EXPECT_EQ(Rows(f.db, "SELECT name FROM accounts").size(), 1u);
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(902), 2, kZoe, "right"})));
  f.CheckAcceptedStoredOnce();
  EXPECT_GT(f.accepted.size(), 10u);
}

// A database server that stops answering (every process stopped) for ten seconds: the pages that
// need no store answer at once, those that do get a 503 or a message within about their deadline,
// nothing is answered as accepted, and the service is back once the server is.
TEST(DatabaseFaultTest, StalledDatabase) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  ASSERT_NE(f.Start({"--submissions-per-minute", "0", "--store-seconds", kShortStoreSeconds}), nullptr) << f.Log();
  ASSERT_TRUE(IsAccepted(f.Submit({GuidText(1), 1})));
  SignalServer(f.cluster, SIGSTOP);
  auto stalled = Clock::now();
  double worstPage = 0, worstStored = 0;
  int n = 10;
  std::vector<std::thread> submitters;
  while (SecondsSince(stalled) < 10) {
    for (const char* target : {"/", "/go/hiscore?lang=en&ver=1.0&game=Demo&action=tables", "/nowhere"}) {
      auto asked = Clock::now();
      Response r = f.Get(target, 5);
      worstPage = std::max(worstPage, SecondsSince(asked));
      EXPECT_TRUE(r.answered) << target;
    }
    // A submission and a board while the database is away, from threads of their own.
    int guid = ++n;
    submitters.emplace_back([&f, &worstStored, guid] {
      auto asked = Clock::now();
      Response submitted = f.Submit({GuidText(guid), guid}, 0, "127.0.0.1", 10);
      Response board = f.Get("/boards/Demo", 10);
      double took = SecondsSince(asked);
      EXPECT_TRUE(IsMessage(submitted)) << "while stalled: " << submitted.status << " " << submitted.body;
      EXPECT_EQ(board.status, 503);
      static std::mutex m;
      std::lock_guard<std::mutex> lock(m);
      worstStored = std::max(worstStored, took);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  for (auto& t : submitters) t.join();
  SignalServer(f.cluster, SIGCONT);
  EXPECT_LT(worstPage, 1.0) << "a page that needs no store waited for the stalled database";
  EXPECT_LT(worstStored, 2 * kAnswerWithin) << "a submission and a board took " << worstStored << " s";
  Response after;
  for (auto start = Clock::now(); !IsAccepted(after) && SecondsSince(start) < 15;) {
    after = f.Submit({GuidText(999), 999});
  }
  EXPECT_TRUE(IsAccepted(after)) << "not back after the stall: " << after.body;
  EXPECT_NE(f.Log().find("no answer from the store within"), std::string::npos) << f.Log();
  EXPECT_EQ(f.services[0]->Stop(8), 0);
  f.CheckAcceptedStoredOnce();
}

// A lock on the scores held elsewhere: the reads and writes that need it end at the statement
// time-out with a 503 or a message, the rest of the service answers, and all is well once it goes.
TEST(DatabaseFaultTest, TableLockHeldElsewhere) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  ASSERT_NE(f.Start({"--store-seconds", kShortStoreSeconds}), nullptr) << f.Log();
  ASSERT_TRUE(IsAccepted(f.Submit({GuidText(1), 1})));
  PGconn* holder = PQconnectdb(f.db.c_str());
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE scores IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
  PQclear(locked);
  auto asked = Clock::now();
  EXPECT_EQ(f.Get("/", 5).status, 200);
  EXPECT_LT(SecondsSince(asked), 1.0);
  asked = Clock::now();
  EXPECT_EQ(f.Get("/boards/Demo", 10).status, 503);
  Response submitted = f.Submit({GuidText(2), 2});
  EXPECT_TRUE(IsMessage(submitted)) << submitted.body;
  EXPECT_LT(SecondsSince(asked), 2 * kAnswerWithin);
  PQclear(PQexec(holder, "COMMIT"));
  PQfinish(holder);
  EXPECT_EQ(f.Get("/boards/Demo", 10).status, 200);
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(2), 2}))) << "sent again";
  f.CheckAcceptedStoredOnce();
}

// Sessions ended by the operator (as a restart or a failover ends them): the next requests are
// served on new connections, none fails.
TEST(DatabaseFaultTest, TerminatedSessionsCostNoRequest) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  ASSERT_NE(f.Start({"--submissions-per-minute", "0"}), nullptr) << f.Log();
  // Several connections opened at once, so several are idle when they are ended.
  std::vector<std::thread> warm;
  for (int i = 0; i < 8; ++i) warm.emplace_back([&f, i] { f.Submit({GuidText(i + 1), i + 1}); });
  for (auto& t : warm) t.join();
  std::string dbname = f.db.substr(f.db.rfind('/') + 1);
  auto ended = Rows(f.cluster->Uri("postgres"),
                    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + dbname + "'");
  ASSERT_FALSE(ended.empty()) << "no session of the service to end";
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      Response r = f.Submit({GuidText(100 + i), 100 + i});
      EXPECT_TRUE(IsAccepted(r)) << "request " << i << ": " << r.body;
    } else {
      Response r = f.Get(i % 4 == 1 ? ListTarget("alltime") : "/boards/Demo");
      EXPECT_TRUE(r.answered && r.status == 200 && !Has(r, "<message>")) << "request " << i << ": " << r.body;
    }
  }
  f.CheckAcceptedStoredOnce();
}

// Two processes on one database keep one count of wrong passwords and of submissions, however
// the guesses are spread over them and sent at once.
TEST(DatabaseFaultTest, LimitsHoldAcrossProcesses) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  std::vector<std::string> limits = {"--submissions-per-minute", "10", "--password-failures-per-minute", "5"};
  ASSERT_NE(f.Start(limits), nullptr) << f.Log(0);
  ASSERT_NE(f.Start(limits), nullptr) << f.Log(1);
  ASSERT_TRUE(IsAccepted(f.Submit({GuidText(1), 1, "ann", "secret"}, 0, "127.0.8.1")));
  std::atomic<int> checked{0}, limited{0};
  std::vector<std::thread> guesses;
  for (int i = 0; i < 40; ++i) {
    guesses.emplace_back([&, i] {
      std::string source = "127.0.9." + std::to_string(i % 20 + 1);
      Response r = f.Submit({GuidText(100 + i), 1, "ann", "guess" + std::to_string(i)}, i % 2, source.c_str());
      if (Has(r, "hiscore.error.invalidUsernameOrPassword")) ++checked;
      if (Has(r, "Too many wrong passwords")) ++limited;
    });
  }
  for (auto& t : guesses) t.join();
  EXPECT_LE(checked.load(), 5) << "more guesses checked than the limit, over two processes";
  EXPECT_EQ(checked.load() + limited.load(), 40);
  int accepted = 0;
  for (int i = 0; i < 24; ++i) accepted += IsAccepted(f.Submit({GuidText(200 + i), i}, i % 2, "127.0.8.2"));
  EXPECT_EQ(accepted, 10) << "the submission limit counted per process";
  f.CheckAcceptedStoredOnce();
}

// How many times `part` is in `text`.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The limits' table cannot be written (as a promoted standby's broken copy could not): with the
// default limits on, submissions and password checks go on, counted in the process at the same
// limits, said once in the log and in /metrics with the cause; once the table is back, the
// database counts again.
TEST(DatabaseFaultTest, TheLimitsAreCountedInTheProcessWhileTheDatabaseCannotCountThem) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  ASSERT_NE(f.Start(), nullptr) << f.Log();
  ASSERT_TRUE(IsAccepted(f.Submit({GuidText(1), 1, "ann", "secret"})));

  Rows(f.db, "ALTER TABLE limit_events RENAME TO limit_events_away");
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(2), 2, "ann", "secret"}))) << "an account's score";
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(3), 3}))) << "an anonymous score";
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(4), 4, "bob", "secret"}))) << "a new account";
  int wrong = 0, limited = 0;
  for (int i = 0; i < 7; ++i) {
    Response r = f.Submit({GuidText(10 + i), 1, "ann", "guess"});
    wrong += Has(r, "hiscore.error.invalidUsernameOrPassword");
    limited += Has(r, "Too many wrong passwords");
  }
  EXPECT_EQ(wrong, 5) << "the default 5 wrong passwords a minute, counted here";
  EXPECT_EQ(limited, 2);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 61; ++i) {
    Response r = f.Submit({GuidText(100 + i), i}, 0, "127.0.10.1");
    accepted += IsAccepted(r);
    refused += Has(r, "<message>");
  }
  EXPECT_EQ(accepted, 60) << "the default 60 submissions a minute from one address, counted here";
  EXPECT_EQ(refused, 1);
  std::string log = f.Log();
  EXPECT_EQ(Occurrences(log, "limits: the database could not count"), 1) << log;
  EXPECT_NE(log.find("limit_events"), std::string::npos) << "the cause is in the log: " << log;
  std::string metrics = f.Get("/metrics").body;
  EXPECT_NE(metrics.find("hiscore_limits_counted_here{cause=\""), std::string::npos) << metrics;

  Rows(f.db, "ALTER TABLE limit_events_away RENAME TO limit_events");
  // The database is tried again a little later, by the next submission then.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(200), 1, "carl", "secret"})));
  EXPECT_NE(f.LogOnceItHas("limits: counted in the database again").find("counted in the database again"),
            std::string::npos)
      << f.Log();
  EXPECT_NE(f.Get("/metrics").body.find("\nhiscore_limits_counted_here 0\n"), std::string::npos);
  EXPECT_EQ(Rows(f.db, "SELECT COUNT(*) FROM limit_events WHERE key LIKE 'submit %'").at(0).at(0) != "0", true)
      << "counted in the database again";
  f.CheckAcceptedStoredOnce();
}

// /readyz is what a load balancer asks before sending players: ready only while a score can be
// stored, as it cannot on a server that takes no writes (a demoted primary, a standby).
TEST(DatabaseFaultTest, ReadyOnlyWhileAScoreCanBeStored) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  std::string dbname = f.db.substr(f.db.rfind('/') + 1);
  std::string admin = f.cluster->Uri("postgres");
  ASSERT_NE(f.Start(), nullptr) << f.Log();
  EXPECT_EQ(f.Get("/readyz").status, 200);
  auto reconnectWith = [&](const std::string& setting) {
    Rows(admin, "ALTER DATABASE " + dbname + " " + setting);
    Rows(admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + dbname +
                    "' AND pid <> pg_backend_pid()");
  };
  reconnectWith("SET default_transaction_read_only = on");
  Response notReady = f.Get("/readyz");
  EXPECT_EQ(notReady.status, 503) << notReady.body;
  EXPECT_NE(f.LogOnceItHas("read-only").find("read-only"), std::string::npos) << "the cause in the log: " << f.Log();
  EXPECT_TRUE(IsMessage(f.Submit({GuidText(1), 1}))) << "and indeed nothing can be stored";
  reconnectWith("RESET default_transaction_read_only");
  EXPECT_EQ(f.Get("/readyz").status, 200);
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(2), 2})));
  f.CheckAcceptedStoredOnce();
}

// A store error's log line says what the database said, on one line.
TEST(DatabaseFaultTest, AStorageErrorSaysItsCause) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  ASSERT_NE(f.Start(), nullptr) << f.Log();
  ASSERT_TRUE(IsAccepted(f.Submit({GuidText(1), 1, "ann", "secret"})));
  Rows(f.db, "ALTER TABLE bans RENAME TO bans_away");
  EXPECT_TRUE(IsMessage(f.Submit({GuidText(2), 2, "ann", "secret"})));
  std::string log = f.LogOnceItHas("banned: relation");
  EXPECT_NE(log.find("storage error: cannot read whether the account is banned: relation \"bans\" does not exist"),
            std::string::npos)
      << log;
  Rows(f.db, "ALTER TABLE bans_away RENAME TO bans");
  EXPECT_TRUE(IsAccepted(f.Submit({GuidText(3), 3, "ann", "secret"})));
  f.CheckAcceptedStoredOnce();
}

// With synchronous replication, a commit waits for a standby's confirmation. When that wait is
// cut short (here by an operator's cancel, as a timeout would), the server reports the statement
// done with only a warning that the commit is on this server alone: never answered as stored.
TEST(DatabaseFaultTest, ACommitNoStandbyConfirmedIsNotAccepted) {
  Fault f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  std::string dbname = f.db.substr(f.db.rfind('/') + 1);
  std::string admin = f.cluster->Uri("postgres");
  auto run = [&admin](const std::string& sql) {
    PGconn* db = PQconnectdb(admin.c_str());
    PGresult* r = PQexec(db, sql.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK) << PQerrorMessage(db);
    PQclear(r);
    PQfinish(db);
  };
  // A standby no server is: from here on every commit in this database waits for it.
  run("ALTER DATABASE " + dbname + " SET synchronous_commit = on");
  ServiceProcess* service = f.Start({"--store-seconds", "30", "--submissions-per-minute", "0"});
  run("ALTER SYSTEM SET synchronous_standby_names = 'nobody'");
  run("SELECT pg_reload_conf()");
  // The server reads its settings again in its own time.
  for (auto start = Clock::now(); SecondsSince(start) < 10;) {
    auto shown = Rows(f.db, "SHOW synchronous_standby_names");
    if (!shown.empty() && shown[0][0] == "nobody") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Response submitted;
  std::thread submitter([&] {
    if (service != nullptr) submitted = f.Submit({GuidText(1), 1}, 0, "127.0.0.1", 40);
  });
  bool cancelled = false;
  for (auto start = Clock::now(); service != nullptr && !cancelled && SecondsSince(start) < 20;) {
    auto waiting = Rows(admin, "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE datname = '" + dbname +
                                   "' AND wait_event = 'SyncRep'");
    cancelled = !waiting.empty();
    if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  submitter.join();
  run("ALTER SYSTEM RESET synchronous_standby_names");
  run("SELECT pg_reload_conf()");
  ASSERT_NE(service, nullptr) << f.Log();
  ASSERT_TRUE(cancelled) << "no commit waited for the standby";
  EXPECT_TRUE(IsMessage(submitted)) << "answered as stored on one server only: " << submitted.body;
  EXPECT_NE(f.LogOnceItHas("not confirmed by a synchronous standby").find("not confirmed"), std::string::npos) << f.Log();
  f.CheckAcceptedStoredOnce();
}

}  // namespace
}  // namespace test
}  // namespace hiscore
