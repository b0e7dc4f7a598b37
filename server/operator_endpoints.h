// What the operator's endpoints answer: /healthz (the process is up), /readyz (a score can be
// stored now) and /metrics (the service's counters in Prometheus' text format).
#pragma once

#include "http/http_server.h"
#include "service_parts.h"

namespace hiscore {

// 200 "ok": never touches the store, so a load balancer sees the process alive however the
// database is.
void AnswerHealth(const HttpRequest& request, HttpRespond respond);

// 200 "ready" when the store takes a write as a score would, else 503 with why: a load balancer
// sends players only where a score can be stored now. The write runs on the store pool, so a
// stalled database holds no event thread; past the pool's deadline, or with its queue full, 503.
// REQUIRES: parts.access is made (requests are served only once it is).
void AnswerReady(ServiceParts& parts, HttpRespond respond);

// The counters and the gauges of the pool, the hasher, both HTTP servers, the limits and the
// read database, now. REQUIRES: parts.mainServer, access and service are made.
void AnswerMetrics(ServiceParts& parts, HttpRespond respond);

}  // namespace hiscore
