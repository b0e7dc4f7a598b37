// The reference service on each store and at each scale, side by side on this machine:
// SQLite with one process, PostgreSQL with one process, PostgreSQL with two processes on one
// database (clients spread over both, as behind a load balancer), and PostgreSQL with one process
// that keeps its lists in memory (not the default there). For each: submissions per
// second from eight clients, then 100-row score lists per second with the submissions stored,
// with p50 and p99 latencies. Each client keeps its connection from one request to the next, as
// the Xtra does (WinInet keeps connections itself, the Linux build keeps them in its session) and
// as pgbench keeps its own; the same phases are then run again with a new connection for every
// request, as players arriving at once make them. Both databases wait for the disk on every
// commit.
//
// Beside them, in the same run, the floors the storage alone sets on this machine: SQLite with
// one writer committing each insert on its own (WAL, synchronous=FULL), pgbench with eight
// clients each inserting one row per transaction, and pgbench reading the top 100 rows, each on
// the service's own table. The whole round runs several times; the ratio lines take the median
// of each side's runs and print their spread.
//   service_scale_bench [SECONDS per phase, default 3] [ROUNDS, default 3] [ONLY]
// ONLY: measure only the setups whose name holds this text ("SQLite", "2 processes"), with
// their floors, to look at one under a profiler.
#include <glob.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "player_address.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "store/store.h"
#include "xtra_request.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kClients = 8;

struct Phase {
  std::vector<double> ms;
  int failed = 0;
  double seconds = 0;
  double Percentile(double p) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[static_cast<size_t>(p * (ms.size() - 1))];
  }
  void Print(const char* setup, const char* what) {
    std::printf("  %-34s %-37s n=%-6zu %7.0f req/s  p50 %7.2f ms  p99 %7.2f ms  failed %d\n", setup, what, ms.size(),
                ms.size() / seconds, Percentile(0.5), Percentile(0.99), failed);
  }
};

// A client's connection. Closed by a reset rather than a close: here every client shares one
// machine's ports, and tens of thousands of closed connections waiting out TIME_WAIT would leave
// the later phases measuring the kernel's search for a free port instead of the service.
struct ClientConnection {
  int socket = -1;
  ~ClientConnection() { Reset(); }
  void Reset() {
    if (socket < 0) return;
    linger reset{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(socket);
    socket = -1;
  }
};

// One request: on the client's open connection when `keep` (opened when there is none, kept
// unless the service closes it), else on a connection of its own.
hiscore::test::Response Request(ClientConnection& c, int port, const std::string& target, bool keep, double seconds) {
  static std::atomic<uint32_t> players{1};
  if (c.socket < 0) c.socket = hiscore::test::Connect(port);
  if (c.socket < 0) return hiscore::test::Response();
  hiscore::test::Response response;
  if (hiscore::test::SendAll(c.socket, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ForwardedFor(players++) +
                                           (keep ? "" : "Connection: close\r\n") + "\r\n")) {
    response = hiscore::test::ReadResponse(c.socket, seconds);
  }
  if (!keep || !response.answered || response.Header("Connection") == "close") c.Reset();
  return response;
}

// Runs `request(client, i)` from eight clients for `seconds`, client c on port ports[c % n].
template <typename MakeTarget>
Phase Run(const std::vector<int>& ports, bool keep, double seconds, MakeTarget target, const char* mustHave) {
  Phase phase;
  std::mutex mutex;
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double> mine;
      int failed = 0;
      ClientConnection connection;
      for (int i = 0; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++i) {
        auto sent = Clock::now();
        hiscore::test::Response r = Request(connection, ports[c % ports.size()], target(c, i), keep, 30);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (!r.answered || r.status != 200 || r.body.find(mustHave) == std::string::npos ||
            r.body.find("<message>") != std::string::npos) {
          ++failed;
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      phase.ms.insert(phase.ms.end(), mine.begin(), mine.end());
      phase.failed += failed;
    });
  }
  for (std::thread& t : clients) t.join();
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return phase;
}

// Each setup's requests per second, one figure per round, by what was measured.
std::map<std::string, std::vector<double>> gRates;

void Record(const std::string& what, double perSecond) { gRates[what].push_back(perSecond); }

void Measure(const char* setup, const std::string& db, int processes, double seconds, const std::string& folder,
             const std::vector<std::string>& extra = {}) {
  std::vector<std::unique_ptr<hiscore::test::ServiceProcess>> services;
  std::vector<int> ports;
  // As deploy/hiscore-server.conf.example runs it: behind a proxy on this machine, which names
  // each player (see player_address.h) and limits its connections itself.
  std::vector<std::string> settings = {"--trusted-proxy", "127.0.0.1", "--connections-per-address", "0"};
  settings.insert(settings.end(), extra.begin(), extra.end());
  for (int p = 0; p < processes; ++p) {
    services.emplace_back(new hiscore::test::ServiceProcess());
    std::string log = folder + "/" + std::to_string(p) + ".log";
    if (!services.back()->Start(db, log, settings)) {
      std::printf("  %-28s the service did not start: %s\n", setup, hiscore::test::FileText(log).c_str());
      return;
    }
    ports.push_back(services.back()->port());
  }
  // Kept connections first (the ratio lines' figures), then a connection for every request.
  for (bool keep : {true, false}) {
    static std::atomic<int> nextGuid{1};
    int base = nextGuid.fetch_add(10000000);
    auto submission = [base](int c, int i) {
      hiscore::test::ScoreToSend s;
      s.guid = hiscore::test::GuidText(base + c * 1000000 + i);
      s.score = (i * 7919 + c * 104729) % 100000;
      s.name = "player" + std::to_string(c);
      return hiscore::test::SubmitTarget(s);
    };
    // Encrypted before the clock starts, as each player's machine does it for its own score: the
    // clients share this machine's two cores with the service, and are not what is measured.
    std::vector<std::vector<std::string>> ready(kClients);
    const int kReady = static_cast<int>(seconds * 2500);
    for (int c = 0; c < kClients; ++c) {
      for (int i = 0; i < kReady; ++i) ready[c].push_back(submission(c, i));
    }
    std::string how = keep ? "" : ", a connection each";
    Phase submissions = Run(ports, keep, seconds, [&](int c, int i) {
      return i < kReady ? ready[c][static_cast<size_t>(i)] : submission(c, i);
    }, "<hiscore");
    submissions.Print(setup, ("submissions" + how).c_str());
    Record(std::string(setup) + ": submissions" + how, submissions.ms.size() / submissions.seconds);
    Phase lists = Run(ports, keep, seconds, [](int c, int i) {
      static const char* const kTables[] = {"alltime", "month", "week", "today"};
      return "/go/hiscore?lang=en&ver=1.0&action=get&game=Demo&type=Easy&numScores=100&table=" +
             std::string(kTables[(c + i) % 4]);
    }, "<scores>");
    lists.Print(setup, ("100-row lists" + how).c_str());
    Record(std::string(setup) + ": 100-row lists" + how, lists.ms.size() / lists.seconds);
  }
  for (auto& s : services) s->Stop(20);
}

// The storage floor of SQLite: one writer, each insert its own transaction and commit, on the
// service's table (made by the service's store), WAL and synchronous=FULL as the service runs it.
void SqliteFloor(const std::string& path, double seconds) {
  std::string why;
  if (hiscore::Store::Open(path, &why) == nullptr) {
    std::printf("  SQLite floor: cannot make the table: %s\n", why.c_str());
    return;
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                     "VALUES ('Demo', 'Easy', ?, 'player', '', ?, '', '1.0', ?)",
                     -1, &insert, nullptr);
  static int round = 0;
  ++round;
  int n = 0, failed = 0;
  auto start = Clock::now();
  for (; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++n) {
    std::string guid = hiscore::test::GuidText(round * 10000000 + n);
    sqlite3_bind_text(insert, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, (n * 7919) % 100000);
    sqlite3_bind_int64(insert, 3, static_cast<int64_t>(std::time(nullptr)));
    if (sqlite3_step(insert) != SQLITE_DONE) ++failed;
    sqlite3_reset(insert);
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::printf("  %-34s %-37s n=%-6d %7.0f req/s  failed %d\n", "SQLite floor", "one commit per insert", n, n / took,
              failed);
  Record("SQLite floor: inserts", n / took);
}

// pgbench beside the server the test helpers started: `clients` clients, prepared statements,
// running `script` for `seconds`. Transactions per second; 0 when it failed.
double Pgbench(const std::string& uri, const std::string& script, double seconds, const std::string& folder,
               const char* what) {
  glob_t found{};
  std::string pgbench;
  if (glob("/usr/lib/postgresql/*/bin/pgbench", 0, nullptr, &found) == 0) pgbench = found.gl_pathv[found.gl_pathc - 1];
  globfree(&found);
  if (pgbench.empty()) {
    std::printf("  pgbench: not installed (postgresql-contrib)\n");
    return 0;
  }
  // Statistics as the table stands now: pgbench's prepared statements are planned from them.
  // Without this, a second round's floors fell from 12,600 reads and 3,900 ranked inserts a
  // second to 167 and 122.
  PGconn* db = PQconnectdb(uri.c_str());
  PGresult* analyzed = PQexec(db, "ANALYZE scores");
  if (PQresultStatus(analyzed) != PGRES_COMMAND_OK) std::printf("  ANALYZE failed: %s", PQerrorMessage(db));
  PQclear(analyzed);
  PQfinish(db);
  std::string scriptPath = folder + "/pgbench.sql", out = folder + "/pgbench.out";
  std::ofstream(scriptPath) << script;
  std::string command = pgbench + " -n -c " + std::to_string(kClients) + " -j 2 -M prepared -T " +
                        std::to_string(static_cast<int>(seconds + 0.5)) + " -f " + scriptPath + " '" + uri + "' >" +
                        out + " 2>&1";
  int status = std::system(command.c_str());
  std::string text = hiscore::test::FileText(out);
  size_t tps = text.find("tps = ");
  double perSecond = status == 0 && tps != std::string::npos ? std::atof(text.c_str() + tps + 6) : 0;
  if (perSecond <= 0) {
    std::printf("  pgbench %s failed: %s\n", what, text.substr(0, 600).c_str());
    return 0;
  }
  size_t failedAt = text.find("number of failed transactions: ");
  std::printf("  %-34s %-37s %7.0f tx/s  %s\n", "pgbench, 8 clients", what, perSecond,
              failedAt == std::string::npos ? "" : text.substr(failedAt, text.find('\n', failedAt) - failedAt).c_str());
  return perSecond;
}

// The same table as the service's (made by its store), one row per transaction.
void PostgresInsertFloor(const std::string& uri, double seconds, const std::string& folder) {
  std::string why;
  if (hiscore::Store::Open(uri, &why) == nullptr) {
    std::printf("  PostgreSQL floor: cannot make the table: %s\n", why.c_str());
    return;
  }
  double tps = Pgbench(uri,
                       "\\set score random(0, 99999)\n"
                       "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                       "VALUES ('Demo', 'Easy', md5(random()::text || clock_timestamp()::text), 'player', '', :score, "
                       "'', '1.0', 1700000000);\n",
                       seconds, folder, "one INSERT per tx");
  if (tps > 0) Record("pgbench: inserts", tps);
}

// The same, with what a submission asks of the database besides the insert, as the PostgreSQL
// store sends it in one statement: no removal of the GUID on record, the insert unless the GUID
// is stored, and the new score's rank (the scores ahead of it, counted up to 500). pgbench's bare
// INSERT above does none of that; this is the floor for the service's own statement.
void PostgresRankedInsertFloor(const std::string& uri, double seconds, const std::string& folder) {
  const std::string ahead = "SELECT 1 FROM scores AS o WHERE o.game = 'Demo' AND o.type = 'Easy' AND ";
  const std::string order = " ORDER BY o.score DESC, o.id LIMIT 500";
  double tps = Pgbench(uri,
                       "\\set score random(0, 99999)\n"
                       "WITH inserted AS (INSERT INTO scores (game, type, guid, name, account, score, data, version, "
                       "created) SELECT 'Demo', 'Easy', n.g, 'player', '', :score, '', '1.0', 1700000000 "
                       "FROM (SELECT md5(random()::text || clock_timestamp()::text) AS g) AS n "
                       "WHERE NOT EXISTS (SELECT 1 FROM removals WHERE game = 'Demo' AND guid = n.g) "
                       "ON CONFLICT (game, guid) DO NOTHING RETURNING id) "
                       "SELECT id, ((SELECT COUNT(*) FROM (" + ahead + "o.score > :score" + order + ") AS higher) + "
                       "(SELECT COUNT(*) FROM (" + ahead + "o.score = :score AND o.id < inserted.id" + order +
                       ") AS earlier)) FROM inserted;\n",
                       seconds, folder, "ranked insert per tx");
  if (tps > 0) Record("pgbench: ranked inserts", tps);
}

// The top 100 of the mode on the table the service filled, as a list reads it.
void PostgresReadFloor(const std::string& uri, double seconds, const std::string& folder) {
  double tps = Pgbench(uri,
                       "SELECT name, account, score, data, version, guid, created, type FROM scores "
                       "WHERE game = 'Demo' AND created >= 0 AND type = 'Easy' ORDER BY score DESC, id ASC "
                       "LIMIT 100;\n",
                       seconds, folder, "top-100 select");
  if (tps > 0) Record("pgbench: top-100 selects", tps);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The widest two runs of a measure disagree by, as a share of its median.
double Spread(const std::vector<double>& v) {
  if (v.empty()) return 0;
  auto [low, high] = std::minmax_element(v.begin(), v.end());
  return (*high - *low) / Median(v);
}

const double kStatedSpread = 0.25;

void PrintMedians() {
  std::printf("\nMedians of the rounds (spread: the widest two runs apart, as a share of the median):\n");
  for (auto& [what, rates] : gRates) {
    auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    std::printf("  %-56s %8.0f /s  (%zu runs, %.0f-%.0f, spread %.0f%%)%s\n", what.c_str(), Median(rates), rates.size(),
                *low, *high, Spread(rates) * 100,
                Spread(rates) > kStatedSpread ? "  RUNS DISAGREE by more than 25%" : "");
  }
  struct Ratio {
    const char* ours;
    const char* floor;
  };
  const Ratio kRatios[] = {
      {"SQLite, 1 process: submissions", "SQLite floor: inserts"},
      {"PostgreSQL, 1 process: submissions", "pgbench: inserts"},
      {"PostgreSQL, 2 processes: submissions", "pgbench: inserts"},
      {"PostgreSQL, 1 process: submissions", "pgbench: ranked inserts"},
      {"PostgreSQL, 2 processes: submissions", "pgbench: ranked inserts"},
      {"SQLite, 1 process: 100-row lists", "pgbench: top-100 selects"},
      {"PostgreSQL, 1 process: 100-row lists", "pgbench: top-100 selects"},
      {"PostgreSQL, 2 processes: 100-row lists", "pgbench: top-100 selects"},
      {"PostgreSQL, 1 process, lists kept: 100-row lists", "pgbench: top-100 selects"},
  };
  std::printf("\nRatios (the service beside the storage floor, same run, medians; goal at least 0.8x):\n");
  for (const Ratio& r : kRatios) {
    auto ours = gRates.find(r.ours), floor = gRates.find(r.floor);
    if (ours == gRates.end() || floor == gRates.end()) continue;
    double ratio = Median(ours->second) / Median(floor->second);
    std::printf("  %-50s %8.0f /s  %-26s %8.0f /s  %.2fx  %s\n", r.ours, Median(ours->second), r.floor,
                Median(floor->second), ratio, ratio >= 0.8 ? "met" : "NOT MET");
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3;
  if (seconds <= 0) seconds = 3;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (rounds <= 0) rounds = 3;
  char made[] = "/tmp/twxtra-scale-bench-XXXXXX";
  if (mkdtemp(made) == nullptr) return 1;
  std::string folder = made;
  std::printf("service_scale_bench: %d clients, %.0f s per phase, %d rounds, on %u cores\n", kClients, seconds, rounds,
              std::thread::hardware_concurrency());
  std::string why;
  // Durable, as SQLite is here (synchronous=FULL): every accepted score is on disk.
  std::unique_ptr<hiscore::test::PostgresCluster> cluster(new hiscore::test::PostgresCluster());
  std::string one, two, kept, floor;
  if (!cluster->Start(&why, true)) {
    std::printf("  PostgreSQL: not measured: %s\n", why.c_str());
  } else {
    one = cluster->NewDatabase(&why);
    two = cluster->NewDatabase(&why);
    kept = cluster->NewDatabase(&why);
    floor = cluster->NewDatabase(&why);
    if (one.empty() || two.empty() || kept.empty() || floor.empty()) std::printf("  PostgreSQL: not measured: %s\n", why.c_str());
  }
  bool postgres = !one.empty() && !two.empty() && !kept.empty() && !floor.empty();
  std::string only = argc > 3 ? argv[3] : "";
  auto wanted = [&only](const std::string& setup) { return setup.find(only) != std::string::npos; };
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d:\n", round);
    if (wanted("SQLite, 1 process")) {
      SqliteFloor(folder + "/floor.db", seconds);
      Measure("SQLite, 1 process", folder + "/scores.db", 1, seconds, folder);
    }
    bool anyPostgres = wanted("PostgreSQL, 1 process") || wanted("PostgreSQL, 2 processes") ||
                       wanted("PostgreSQL, 1 process, lists kept");
    if (!postgres || !anyPostgres) continue;
    PostgresInsertFloor(floor, seconds, folder);
    PostgresRankedInsertFloor(floor, seconds, folder);
    if (wanted("PostgreSQL, 1 process")) Measure("PostgreSQL, 1 process", one, 1, seconds, folder);
    // Read from a table the service filled.
    if (wanted("PostgreSQL, 1 process")) PostgresReadFloor(one, seconds, folder);
    if (wanted("PostgreSQL, 2 processes")) Measure("PostgreSQL, 2 processes", two, 2, seconds, folder);
    if (!wanted("PostgreSQL, 1 process")) PostgresReadFloor(two, seconds, folder);
    // Lists answered from memory without a version check, as `list-cache-ms` sets it.
    if (wanted("PostgreSQL, 1 process, lists kept")) {
      Measure("PostgreSQL, 1 process, lists kept", kept, 1, seconds, folder, {"--list-cache-ms", "1000"});
    }
  }
  PrintMedians();
  std::system(("rm -rf " + folder).c_str());
  return 0;
}
