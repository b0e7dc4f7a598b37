// The service's paths as one table: each route names its path, how HEAD is answered, who may call
// it, which listening address serves it and its handler; what each HttpServer serves, how it
// dispatches, what its log lines show and its "busy" reply are all derived from the table, so a
// route is named once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/address_range.h"
#include "http/http_server.h"

namespace hiscore {

// Every route answers GET and HEAD (the HttpServer answers any other method 405, and sends no
// body for HEAD); what differs is whether HEAD reaches the handler at all.
enum class HeadAnswer {
  kAsGet,       // the handler answers as for GET; the server sends the headers only
  kServedOnly,  // an empty 200 noted "head", kept by no cache: it says the path is served and acts on nothing
};

// Who may call a route.
enum class Callers {
  kAnyone,
  kMetricsAllow,  // clients judged by ClientAllowed against --metrics-allow; others get 403
};

// The addresses the service listens on: the main one (--listen) and the operator's own
// (--metrics-listen, when given).
enum class Address { kMain, kOperator };

// Which addresses serve a route.
enum class ServedOn {
  kMain,      // the main address only
  kOperator,  // the operator's address when there is one, else the main address
  kEvery,     // the main address, and the operator's when there is one
};

struct HttpRoute {
  // The exact path; with `matches`, only what the paths matched look like, for the reader.
  std::string path;
  // Which paths the route takes; nullptr: exactly `path`.
  bool (*matches)(const std::string& path) = nullptr;
  HeadAnswer head = HeadAnswer::kAsGet;
  Callers callers = Callers::kAnyone;
  ServedOn servedOn = ServedOn::kMain;
  HttpHandler handler;
  // What the request's log line shows beside its client on the main address (never a secret);
  // nullptr: nothing.
  std::function<std::string(const HttpRequest&)> logFields;
  // The small reply sent instead of a large one when the reply budget is spent; nullptr: the
  // address's own (see Busy).
  HttpBusy busy;
};

// A short plain answer that no cache keeps: a refusal, or an operator's endpoint saying how
// things are now.
HttpResponse PlainAnswer(int status, const std::string& body, const std::string& note);

// The table, with what it needs to derive each HttpServer's pieces. The functions it hands out
// share the table, so they may outlive it.
class RouteTable {
 public:
  // `operatorApart`: the operator has an address of its own (--metrics-listen). `metricsAllow`
  // and `trustedProxies` judge the callers of Callers::kMetricsAllow routes and name clients in
  // the log.
  RouteTable(std::vector<HttpRoute> routes, bool operatorApart, std::vector<AddressRange> metricsAllow,
             std::vector<AddressRange> trustedProxies);

  // The paths `address` serves: those of the routes it serves (others get the server's 404).
  HttpPaths Serves(Address address) const;
  // Hands a request to its route's handler, once it passes the route's caller check (else 403
  // "forbidden") and HEAD rule.
  // REQUIRES: only paths Serves(listener) accepts are handed to it (the HttpServer sees to it).
  HttpHandler Dispatch(Address address) const;
  // What a request's log line shows: on the main address, the client a trusted proxy names when
  // it is not the connection's, then the route's log fields; on the operator's address, which
  // has no proxy in front of it, nothing.
  std::function<std::string(const HttpRequest&)> Summary(Address address) const;
  // The reply-budget answer for a path (as the server logs it): its route's own on `address`,
  // else `fallback`'s. A nullptr `fallback` hands back nullptr, so the server sends its plain
  // 503 "busy"; REQUIRES then that no route on `address` has a reply of its own.
  HttpBusy Busy(Address address, HttpBusy fallback) const;

 private:
  struct Shared;
  std::shared_ptr<const Shared> mShared;
};

}  // namespace hiscore
