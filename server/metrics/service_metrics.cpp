// Recording the service's measures, and writing them out with the process's own.
#include "service_metrics.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "exposition.h"

namespace hiscore {
namespace {

// rfind from position 0 matches only at the start, so it never scans the rest of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The 22nd field of /proc/self/stat and the 14th and 15th: start time since boot and CPU time,
// in clock ticks. The name (2nd) may hold spaces, so the count starts after its ")".
bool ProcessTimes(double* cpuSeconds, double* startSeconds) {
  std::ifstream statFile("/proc/self/stat");
  std::string stat;
  if (!std::getline(statFile, stat)) return false;
  // Uses the last ')', because the process name between the parentheses may itself contain ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // Skips the ") " after the name, so the first word read is field 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double user = 0, system = 0, start = 0;
  // Counts fields from 3 and stops after field 22. If the line has fewer fields, the values it
  // misses stay 0.
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 14) user = std::strtod(field.c_str(), nullptr);
    if (n == 15) system = std::strtod(field.c_str(), nullptr);
    if (n == 22) start = std::strtod(field.c_str(), nullptr);
  }
  // stat gives times in clock ticks; they are divided by this rate to get seconds.
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream uptimeFile("/proc/uptime");
  double uptime = 0;
  // Start time is the current time minus uptime (which gives the boot time) plus the start ticks
  // in seconds. Example: now 1000000, uptime 500, start 10000 ticks at 100 per second gives
  // 999600.
  if (ticks <= 0 || !(uptimeFile >> uptime)) return false;
  *cpuSeconds = (user + system) / ticks;
  *startSeconds = static_cast<double>(time(nullptr)) - uptime + start / ticks;
  return true;
}

}  // namespace

// Exact paths are checked before prefixes. "/api/v1/games/tetris/scores" is kScores.
// "/api/v1/games/tetris" matches neither the exact path nor the suffix, so it is kOther. Any
// "/boards/..." is kBoard.
Route RouteOf(const std::string& path) {
  if (path == "/go/hiscore") return Route::kProtocol;
  if (path == "/") return Route::kIndex;
  if (path == "/api/v1/games") return Route::kGames;
  if (StartsWith(path, "/api/v1/games/") && EndsWith(path, "/scores")) return Route::kScores;
  if (StartsWith(path, "/boards/")) return Route::kBoard;
  if (path == "/metrics") return Route::kMetrics;
  if (path == "/healthz") return Route::kHealth;
  if (path == "/readyz") return Route::kReady;
  return Route::kOther;
}

const char* RouteName(Route route) {
  // The names follow the enum's order. The static_assert checks only their number, so a reordered
  // enum would still compile with the names shifted.
  static const char* const kNames[] = {"/go/hiscore", "/", "/api/v1/games", "/api/v1/games/{game}/scores",
                                       "/boards/{game}", "/metrics", "/healthz", "/readyz", "other"};
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Route::kCount), "a name per route");
  return kNames[static_cast<size_t>(route)];
}


uint64_t ResidentBytes() {
  // statm starts with total size then resident size, both in pages; the resident count is
  // converted to bytes with the page size.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void ServiceMetrics::Request(const std::string& path, int status, double seconds) {
  size_t route = static_cast<size_t>(RouteOf(path));
  // Codes 100 to 599 index their own counter, so 404 goes to slot 404. Anything else, such as 42
  // or 700, goes to slot 0 and is shown as "other".
  int slot = status >= 100 && status < kStatuses ? status : 0;
  mRequests[route][slot].fetch_add(1, std::memory_order_relaxed);
  mRequestSeconds[route].Observe(seconds);
}

void ServiceMetrics::StoreCall(StoreTarget target, StoreOp op, bool failed, double seconds) {
  // The enum values index the arrays directly; kCount sized them.
  size_t t = static_cast<size_t>(target), o = static_cast<size_t>(op);
  mStoreSeconds[t][o].Observe(seconds);
  // Every call is timed, failed or not, so the error count is part of the histogram's count for
  // the same pair.
  if (failed) mStoreErrors[t][o].fetch_add(1, std::memory_order_relaxed);
}

std::string ServiceMetrics::Text(const MetricsGauges& g) const {
  // Indexed by StoreTarget: kPrimary, then kReplica.
  static const char* const kTargetNames[] = {"primary", "replica"};
  Exposition out;
  out.Family("hiscore_http_requests_total", "Requests answered, by route and HTTP status.", "counter");
  for (size_t route = 0; route < kRoutes; ++route) {
    for (int status = 0; status < kStatuses; ++status) {
      uint64_t n = mRequests[route][status].load(std::memory_order_relaxed);
      // Counters still at zero are left out, so only route and status pairs that have occurred
      // become series.
      if (n == 0) continue;
      out.Sample("hiscore_http_requests_total",
                 {{"route", RouteName(static_cast<Route>(route))}, {"status", status ? std::to_string(status) : "other"}},
                 static_cast<double>(n));
    }
  }
  out.Family("hiscore_http_request_duration_seconds", "Time from a request's first line to its reply's end.",
             "histogram");
  for (size_t route = 0; route < kRoutes; ++route) {
    // A route with no requests writes no histogram lines under the family.
    if (mRequestSeconds[route].empty()) continue;
    out.Histogram("hiscore_http_request_duration_seconds", {{"route", RouteName(static_cast<Route>(route))}},
                  mRequestSeconds[route].Read());
  }
  out.Family("hiscore_http_open_connections", "HTTP connections open now.", "gauge");
  // Gauges come from `g` as the caller filled it; the connection and in-flight counts already
  // cover both servers.
  out.Sample("hiscore_http_open_connections", {}, g.openConnections);
  out.Family("hiscore_http_requests_in_flight", "Requests being answered now.", "gauge");
  out.Sample("hiscore_http_requests_in_flight", {}, g.inFlight);

  out.Family("hiscore_store_call_duration_seconds", "Time of one store call, by database and operation.", "histogram");
  for (size_t t = 0; t < kTargets; ++t) {
    for (size_t o = 0; o < kOps; ++o) {
      if (mStoreSeconds[t][o].empty()) continue;
      out.Histogram("hiscore_store_call_duration_seconds",
                    {{"database", kTargetNames[t]}, {"operation", StoreOpName(static_cast<StoreOp>(o))}},
                    mStoreSeconds[t][o].Read());
    }
  }
  out.Family("hiscore_store_errors_total", "Store calls that failed (the database did not answer or refused).",
             "counter");
  for (size_t t = 0; t < kTargets; ++t) {
    for (size_t o = 0; o < kOps; ++o) {
      // The errors use the latency histogram's emptiness as their test. A pair that was called but
      // never failed shows 0, and a pair never called shows nothing.
      if (mStoreSeconds[t][o].empty()) continue;
      out.Sample("hiscore_store_errors_total",
                 {{"database", kTargetNames[t]}, {"operation", StoreOpName(static_cast<StoreOp>(o))}},
                 static_cast<double>(mStoreErrors[t][o].load(std::memory_order_relaxed)));
    }
  }
  out.Family("hiscore_store_read_fallbacks_total", "Reads the replica did not answer, answered by the primary.",
             "counter");
  out.Sample("hiscore_store_read_fallbacks_total", {}, static_cast<double>(mReadFallbacks.load()));
  // -1 means there is no replica. Both the HELP/TYPE lines and the sample are then left out, not
  // written as -1.
  if (g.replicaUp >= 0) {
    out.Family("hiscore_store_replica_up", "1 while reads go to the replica, 0 while they go to the primary.", "gauge");
    out.Sample("hiscore_store_replica_up", {}, g.replicaUp);
  }
  // The lag family appears only when a lag is known; the -1 default omits it.
  if (g.replicaLagSeconds >= 0) {
    out.Family("hiscore_store_replica_lag_seconds",
               "How far the replica was behind the primary at its last check: the time since the primary's log "
               "was where the replica's replay is.",
               "gauge");
    out.Sample("hiscore_store_replica_lag_seconds", {}, g.replicaLagSeconds);
  }
  out.Family("hiscore_store_queue_length", "Store calls waiting for a store thread.", "gauge");
  out.Sample("hiscore_store_queue_length", {}, static_cast<double>(g.storeWaiting));
  out.Family("hiscore_store_calls_running", "Store calls running now.", "gauge");
  out.Sample("hiscore_store_calls_running", {}, static_cast<double>(g.storeRunning));
  out.Family("hiscore_store_deadline_exceeded_total", "Store calls answered late (\"try again\") at their deadline.",
             "counter");
  out.Sample("hiscore_store_deadline_exceeded_total", {}, static_cast<double>(g.storeLate));
  out.Family("hiscore_store_queue_full_total", "Store calls refused because the queue was full.", "counter");
  out.Sample("hiscore_store_queue_full_total", {}, static_cast<double>(g.storeRefused));

  out.Family("hiscore_password_queue_length", "Password hashes waiting for a hashing thread.", "gauge");
  out.Sample("hiscore_password_queue_length", {}, static_cast<double>(g.hashWaiting));
  out.Family("hiscore_password_hashes_running", "Password hashes being computed now.", "gauge");
  out.Sample("hiscore_password_hashes_running", {}, static_cast<double>(g.hashRunning));
  out.Family("hiscore_throttled_requests_total", "Requests refused by a per-minute limit, by limit.", "counter");
  // Both limits are always written, even at 0, so each series exists from the first scrape.
  out.Sample("hiscore_throttled_requests_total", {{"limit", "submissions"}}, static_cast<double>(g.throttledSubmissions));
  out.Sample("hiscore_throttled_requests_total", {{"limit", "password_checks"}},
             static_cast<double>(g.throttledPasswordChecks));
  out.Family("hiscore_limits_counted_here",
             "1 while the per-minute limits are counted in this process because the database could not count "
             "them (the cause as a label), else 0.",
             "gauge");
  // An empty cause gives 0 with no label. Otherwise it gives 1 labelled with the cause, so each
  // different cause is a separate series.
  if (g.limitsCountedHereBecause.empty()) {
    out.Sample("hiscore_limits_counted_here", {}, 0);
  } else {
    out.Sample("hiscore_limits_counted_here", {{"cause", g.limitsCountedHereBecause}}, 1);
  }

  out.Family("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
  // An unreadable statm is written as 0 here, while the CPU and start figures below are left out
  // when they cannot be read.
  out.Sample("process_resident_memory_bytes", {}, static_cast<double>(ResidentBytes()));
  double cpu = 0, start = 0;
  // If either /proc file fails, both process_cpu_seconds_total and process_start_time_seconds are
  // left out.
  if (ProcessTimes(&cpu, &start)) {
    out.Family("process_cpu_seconds_total", "User and system CPU time spent in seconds.", "counter");
    out.Sample("process_cpu_seconds_total", {}, cpu);
    out.Family("process_start_time_seconds", "Start time of the process since the Unix epoch in seconds.", "gauge");
    out.Sample("process_start_time_seconds", {}, start);
  }
  return out.text();
}

}  // namespace hiscore
