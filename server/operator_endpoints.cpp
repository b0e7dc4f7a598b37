// The operator's endpoints: health, readiness and metrics.
#include "operator_endpoints.h"

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "metrics/exposition.h"
#include "route_table.h"

namespace hiscore {

// The request is not looked at; the answer is always the same.
void AnswerHealth(const HttpRequest&, HttpRespond respond) { respond(PlainAnswer(200, "ok\n", "health")); }

void AnswerReady(ServiceParts& parts, HttpRespond respond) {
  // Shared by the job and the deadline callback; each replies only when once->Take() returns true.
  auto once = std::make_shared<AnswerOnce>();
  // Read on this thread before the job is queued; the job then calls CheckWrite on that store.
  Store* asked = parts.access->store();
  bool queued = parts.pool.Run(
      [asked, respond, once] {
        // CheckWrite runs on a pool thread, so a slow database holds a store thread, not the
        // caller.
        StoreStatus ready = asked->CheckWrite();
        if (once->Take()) {
          respond(ready.ok() ? PlainAnswer(200, "ready\n", "ready")
                             : PlainAnswer(503, "not ready: the database cannot store a score now\n",
                                           "not ready: store error: " + LogValue(ready.why(), 300)));
        }
      },
      [respond, once] {
        if (once->Take()) {
          respond(PlainAnswer(503, "not ready: no answer from the database in time\n", "not ready: store deadline"));
        }
      });
  // Run returned false: the 503 is sent at once, on this thread.
  if (!queued) respond(PlainAnswer(503, "not ready: the store queue is full\n", "not ready: store queue full"));
}

void AnswerMetrics(ServiceParts& parts, HttpRespond respond) {
  const HttpServer* operatorServer = parts.operatorServer.get();
  MetricsGauges g;
  g.storeWaiting = parts.pool.waiting();
  g.storeRunning = parts.pool.running();
  g.storeLate = parts.pool.late();
  g.storeRefused = parts.pool.refused();
  g.hashWaiting = parts.hasher.waiting();
  g.hashRunning = parts.hasher.hashing();
  // operatorServer may be null, and then only the main server's counts are used.
  g.openConnections = parts.mainServer->openConnections() + (operatorServer ? operatorServer->openConnections() : 0);
  g.inFlight = parts.mainServer->inFlight() + (operatorServer ? operatorServer->inFlight() : 0);
  g.throttledSubmissions = parts.service->throttledSubmissions();
  g.throttledPasswordChecks = parts.service->throttledPasswordChecks();
  g.replicaUp = parts.access->replicaUp();
  // No watch gives -1, which makes Text leave out the lag family.
  g.replicaLagSeconds = parts.watch != nullptr ? parts.watch->lagSeconds() : -1;
  g.limitsCountedHereBecause = parts.service->limitsCountedHereBecause();
  HttpResponse response = PlainAnswer(200, parts.metrics.Text(g), "metrics");
  response.contentType = kExpositionContentType;
  respond(std::move(response));
}

}  // namespace hiscore
