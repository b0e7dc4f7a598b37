// The service's own measures, as GET /metrics shows them: requests by route and status with
// their latency, store calls by operation with their latency and failures, reads sent back to the
// primary, and, read when a scrape asks, the queues of the store and hashing pools, the open
// connections, the throttled requests and the process's memory. Recording is atomics only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "histogram.h"
#include "store/store_op.h"

namespace hiscore {

// The routes a request is counted under: a path with a game's name in it counts under its
// pattern, so the number of series does not grow with the games or with what clients send.
enum class Route { kProtocol, kIndex, kGames, kScores, kBoard, kMetrics, kHealth, kReady, kOther, kCount };
Route RouteOf(const std::string& path);
const char* RouteName(Route route);

// Which database a store call went to.
enum class StoreTarget { kPrimary, kReplica, kCount };

// What a scrape reads from the parts of the service at that moment.
struct MetricsGauges {
  size_t storeWaiting = 0, storeRunning = 0;
  uint64_t storeLate = 0, storeRefused = 0;
  size_t hashWaiting = 0, hashRunning = 0;
  int openConnections = 0, inFlight = 0;
  uint64_t throttledSubmissions = 0, throttledPasswordChecks = 0;
  int replicaUp = -1;  // 1 reads go to the replica, 0 they go to the primary for now, -1 no replica
  double replicaLagSeconds = -1;  // how far the replica is behind the primary; -1 unknown or none
  // Why the limits are counted in this process for now; "" while the database counts them.
  std::string limitsCountedHereBecause;
};

class ServiceMetrics {
 public:
  void Request(const std::string& path, int status, double seconds);
  void StoreCall(StoreTarget target, StoreOp op, bool failed, double seconds);
  // A read the replica did not answer, answered by the primary instead.
  void ReadFellBack() { mReadFallbacks.fetch_add(1, std::memory_order_relaxed); }

  // The whole exposition, with the gauges given and the process's own figures read now.
  std::string Text(const MetricsGauges& gauges) const;

 private:
  static const int kStatuses = 600;  // status codes 100 to 599 by their number; 0 for any other
  static const size_t kRoutes = static_cast<size_t>(Route::kCount);
  static const size_t kOps = static_cast<size_t>(StoreOp::kCount_);
  static const size_t kTargets = static_cast<size_t>(StoreTarget::kCount);

  std::atomic<uint64_t> mRequests[kRoutes][kStatuses] = {};
  LatencyHistogram mRequestSeconds[kRoutes];
  LatencyHistogram mStoreSeconds[kTargets][kOps];
  std::atomic<uint64_t> mStoreErrors[kTargets][kOps] = {};
  std::atomic<uint64_t> mReadFallbacks{0};
};

// The process's resident memory in bytes, from /proc/self/statm; 0 when it cannot be read.
uint64_t ResidentBytes();

}  // namespace hiscore
