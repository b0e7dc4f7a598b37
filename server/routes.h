// The service's routes: the Xtra's protocol, the web pages and the API, and the operator's
// endpoints, in one table.
#pragma once

#include "route_table.h"
#include "service_parts.h"

namespace hiscore {

// The table every HttpServer of the service is derived from. Its handlers reach the parts when a
// request comes, so it may be made before the stores and the service are. REQUIRES: `parts`
// outlives the servers made from the table.
RouteTable ServiceRoutes(ServiceParts& parts);

// The main address's reply-budget answer for paths whose route has none of its own: the web's 503.
HttpResponse WebBusy(const std::string& path);

}  // namespace hiscore
