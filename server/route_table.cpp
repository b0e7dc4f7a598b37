// The derivations of the route table: what each address serves, the dispatch, the log summary and
// the reply-budget answer.
#include "route_table.h"

#include <utility>

#include "http/client_address.h"
#include "base/log.h"

namespace hiscore {

// Fixed at construction and held as shared_ptr<const>, so every function handed out reads the same
// table and keeps it alive.
struct RouteTable::Shared {
  std::vector<HttpRoute> routes;
  bool operatorApart;
  std::vector<AddressRange> metricsAllow;
  std::vector<AddressRange> trustedProxies;

  bool ServesOn(const HttpRoute& route, Address address) const {
    // With operatorApart false, a kOperator route is served on the main address, and a kEvery
    // route only there. With it true, kEvery answers on both addresses.
    switch (route.servedOn) {
      case ServedOn::kMain: return address == Address::kMain;
      case ServedOn::kOperator: return address == (operatorApart ? Address::kOperator : Address::kMain);
      case ServedOn::kEvery: return address == Address::kMain || operatorApart;
    }
    // Reached only for a value outside the enum's listed cases.
    return false;
  }

  // The first route `address` serves that matches `path`; nullptr when none does.
  const HttpRoute* Find(Address address, const std::string& path) const {
    // The first match in vector order wins, so the order of overlapping routes decides which one
    // takes a path.
    for (const HttpRoute& route : routes) {
      if (!ServesOn(route, address)) continue;
      // When `matches` is set, it alone decides, and `path` is not compared.
      if (route.matches != nullptr ? route.matches(path) : path == route.path) return &route;
    }
    return nullptr;
  }
};

HttpResponse PlainAnswer(int status, const std::string& body, const std::string& note) {
  HttpResponse response;
  response.status = status;
  response.body = body;
  response.contentType = "text/plain; charset=utf-8";
  KeepInNoCache(response);
  response.note = note;
  return response;
}

RouteTable::RouteTable(std::vector<HttpRoute> routes, bool operatorApart, std::vector<AddressRange> metricsAllow,
                       std::vector<AddressRange> trustedProxies)
    : mShared(std::make_shared<const Shared>(
          Shared{std::move(routes), operatorApart, std::move(metricsAllow), std::move(trustedProxies)})) {}

HttpPaths RouteTable::Serves(Address address) const {
  // The lambda copies the pointer so it still works after the RouteTable is gone.
  std::shared_ptr<const Shared> shared = mShared;
  return [shared, address](const std::string& path) { return shared->Find(address, path) != nullptr; };
}

HttpHandler RouteTable::Dispatch(Address address) const {
  std::shared_ptr<const Shared> shared = mShared;
  return [shared, address](const HttpRequest& request, HttpRespond respond) {
    const HttpRoute* route = shared->Find(address, request.path);
    // The caller check comes before the HEAD rule, so a refused client gets 403 for HEAD as well.
    if (route->callers == Callers::kMetricsAllow &&
        !ClientAllowed(request, shared->metricsAllow, shared->trustedProxies)) {
      return respond(PlainAnswer(403, "forbidden\n", "refused: address not in metrics-allow"));
    }
    if (route->head == HeadAnswer::kServedOnly && request.head) {
      // Default-constructed with no body; the route's handler is never called.
      HttpResponse response;
      KeepInNoCache(response);  // as the route's own replies: no cache may answer for it
      response.note = "head";
      return respond(response);
    }
    // respond is moved into the handler, which now owns replying.
    route->handler(request, std::move(respond));
  };
}

std::function<std::string(const HttpRequest&)> RouteTable::Summary(Address address) const {
  // The operator address logs nothing for any request.
  if (address == Address::kOperator) return [](const HttpRequest&) { return std::string(); };
  std::shared_ptr<const Shared> shared = mShared;
  return [shared, address](const HttpRequest& request) {
    // Behind a trusted proxy every request comes from the proxy; the client it names is logged
    // too.
    std::string client = ClientAddressOf(request, shared->trustedProxies);
    // When the client named by the proxy is the connection's own address, nothing is added.
    std::string summary = client == request.address ? "" : "client=" + LogValue(client, 60);
    const HttpRoute* route = shared->Find(address, request.path);
    if (route == nullptr || route->logFields == nullptr) return summary;
    // The client part and the route's fields are joined with one space, and either may be missing.
    return (summary.empty() ? "" : summary + " ") + route->logFields(request);
  };
}

HttpBusy RouteTable::Busy(Address address, HttpBusy fallback) const {
  // With no fallback there is nothing to wrap, so the server's plain 503 is used.
  if (fallback == nullptr) return nullptr;
  std::shared_ptr<const Shared> shared = mShared;
  return [shared, address, fallback](const std::string& path) {
    const HttpRoute* route = shared->Find(address, path);
    // A path with no route on this address, or a route with no busy reply of its own, gets the
    // fallback.
    return route != nullptr && route->busy != nullptr ? route->busy(path) : fallback(path);
  };
}

}  // namespace hiscore
