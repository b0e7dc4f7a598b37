// The reference service on each store and at each scale, side by side on this machine:
// SQLite with one process, PostgreSQL with one process, and PostgreSQL with two processes on one
// database (clients spread over both, as behind a load balancer). For each: submissions per
// second from eight clients, then 100-row score lists per second with the submissions stored,
// with p50 and p99 latencies. Each request is a new loopback connection, as a game's are. Both
// databases wait for the disk on every commit.
//   service_scale_bench [SECONDS per phase, default 5]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "xtra_request.h"

namespace {

using Clock = std::chrono::steady_clock;
using hiscore::test::Request;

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
    std::printf("  %-28s %-22s n=%-6zu %7.0f req/s  p50 %7.2f ms  p99 %7.2f ms  failed %d\n", setup, what, ms.size(),
                ms.size() / seconds, Percentile(0.5), Percentile(0.99), failed);
  }
};

// Runs `request(client, i)` from eight clients for `seconds`, client c on port ports[c % n].
template <typename MakeTarget>
Phase Run(const std::vector<int>& ports, double seconds, MakeTarget target, const char* mustHave) {
  Phase phase;
  std::mutex mutex;
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double> mine;
      int failed = 0;
      for (int i = 0; std::chrono::duration<double>(Clock::now() - start).count() < seconds; ++i) {
        auto sent = Clock::now();
        hiscore::test::Response r = Request(ports[c % ports.size()], target(c, i), 30);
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

void Measure(const char* setup, const std::string& db, int processes, double seconds, const std::string& folder) {
  std::vector<std::unique_ptr<hiscore::test::ServiceProcess>> services;
  std::vector<int> ports;
  const std::vector<std::string> settings = {"--submissions-per-minute", "0", "--connections-per-address", "0"};
  for (int p = 0; p < processes; ++p) {
    services.emplace_back(new hiscore::test::ServiceProcess());
    std::string log = folder + "/" + std::to_string(p) + ".log";
    if (!services.back()->Start(db, log, settings)) {
      std::printf("  %-28s the service did not start: %s\n", setup, hiscore::test::FileText(log).c_str());
      return;
    }
    ports.push_back(services.back()->port());
  }
  static std::atomic<int> nextGuid{1};
  int base = nextGuid.fetch_add(10000000);
  Phase submissions = Run(ports, seconds, [base](int c, int i) {
    hiscore::test::ScoreToSend s;
    s.guid = hiscore::test::GuidText(base + c * 1000000 + i);
    s.score = (i * 7919 + c * 104729) % 100000;
    s.name = "player" + std::to_string(c);
    return hiscore::test::SubmitTarget(s);
  }, "<hiscore");
  submissions.Print(setup, "submissions");
  Phase lists = Run(ports, seconds, [](int c, int i) {
    static const char* const kTables[] = {"alltime", "month", "week", "today"};
    return "/go/hiscore?lang=en&ver=1.0&action=get&game=Demo&type=Easy&numScores=100&table=" +
           std::string(kTables[(c + i) % 4]);
  }, "<scores>");
  lists.Print(setup, "100-row lists");
  for (auto& s : services) s->Stop(20);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  if (seconds <= 0) seconds = 5;
  char made[] = "/tmp/twxtra-scale-bench-XXXXXX";
  if (mkdtemp(made) == nullptr) return 1;
  std::string folder = made;
  std::printf("service_scale_bench: %d clients, %.0f s per phase, on %u cores\n", kClients, seconds,
              std::thread::hardware_concurrency());
  Measure("SQLite, 1 process", folder + "/scores.db", 1, seconds, folder);
  std::string why;
  // Durable, as SQLite is here (synchronous=FULL): every accepted score is on disk.
  std::unique_ptr<hiscore::test::PostgresCluster> cluster(new hiscore::test::PostgresCluster());
  if (!cluster->Start(&why, true)) {
    std::printf("  PostgreSQL: not measured: %s\n", why.c_str());
  } else {
    std::string one = cluster->NewDatabase(&why), two = cluster->NewDatabase(&why);
    if (one.empty() || two.empty()) {
      std::printf("  PostgreSQL: not measured: %s\n", why.c_str());
    } else {
      Measure("PostgreSQL, 1 process", one, 1, seconds, folder);
      Measure("PostgreSQL, 2 processes", two, 2, seconds, folder);
    }
  }
  std::system(("rm -rf " + folder).c_str());
  return 0;
}
