// The service's start-up, in the order main takes the steps: the addresses first (a service that
// cannot have its port stops before it makes a database), then the stores, the service on them,
// the serving, and the announcement. Each step that can fail says why on standard error and
// returns false; the caller then exits 1, its parts destroyed.
#pragma once

#include "route_table.h"
#include "service_parts.h"

namespace hiscore {

// Makes the main HttpServer from `routes` and takes the main address (--listen).
bool ListenMain(ServiceParts& parts, const RouteTable& routes);

// With --metrics-listen, makes the operator's HttpServer (a few connections, one event thread)
// and takes its address; without, does nothing.
bool ListenOperator(ServiceParts& parts, const RouteTable& routes);

// Opens the database for writing, making it when new (logged), and with --db-read the read
// database, refused when it answers and is not a copy of the first; its watch is started.
bool OpenStores(ServiceParts& parts);

// Makes the store access, the service and the web views on the stores, with the settings they
// take after they are made. REQUIRES: OpenStores and ListenMain succeeded.
void BuildService(ServiceParts& parts);

// Starts serving on the addresses taken, the main one first.
bool StartServing(ServiceParts& parts);

// Writes the port file (whole, by a rename) when asked for, and logs the "listening on" line.
void Announce(const ServiceParts& parts);

}  // namespace hiscore
