// The service's route table, and the handlers of the protocol and of the web pages.
#include "routes.h"

#include <memory>
#include <string>
#include <utility>

#include "http/client_address.h"
#include "base/log.h"
#include "operator_endpoints.h"

namespace hiscore {
namespace {

const char kProtocolPath[] = "/go/hiscore";
const char kMetricsPath[] = "/metrics";
const char kHealthPath[] = "/healthz";
const char kReadyPath[] = "/readyz";
// What WebViews::Serves matches: the index, the games, the boards and the lists.
const char kWebPaths[] = "/, /api/v1/games, /boards/GAME, /api/v1/games/GAME/scores";

std::string Field(const HttpRequest& request, const char* name) {
  auto found = request.query.find(name);
  return found == request.query.end() ? "-" : LogValue(found->second, 60);
}

// The protocol's fields in the log line: which action, on which game and list (never a name,
// password, key or score).
std::string ProtocolLogFields(const HttpRequest& request) {
  return "action=" + Field(request, "action") + " game=" + Field(request, "game") + " type=" + Field(request, "type");
}

// Every reply of the protocol, whatever it says. A list changes with each score, and a cache
// between the game and the service that kept one would show a player a list without the score
// just sent; a refusal or "busy" kept would be answered to requests the service would take.
HttpResponse ProtocolReply(std::string body, const std::string& note) {
  HttpResponse response;
  response.body = std::move(body);
  response.note = note;
  KeepInNoCache(response);
  return response;
}

HttpResponse ProtocolBusy(const std::string&) {
  return ProtocolReply(MessageReply("The server is busy. Please try again in a moment."), "");
}

// The Xtra's protocol: the action is the service's, told the client behind any trusted proxy.
void AnswerProtocol(ServiceParts& parts, const HttpRequest& request, HttpRespond respond) {
  std::string client = ClientAddressOf(request, parts.settings.trustedProxies);
  parts.service->Handle(request.query, client, [respond](std::string reply, const std::string& note) {
    respond(ProtocolReply(std::move(reply), note));
  });
}

// The web pages and the API: the index at once; a board or a list read on the store pool, or a
// 503 once its deadline has passed.
void AnswerWeb(ServiceParts& parts, const HttpRequest& request, HttpRespond respond) {
  if (!WebViews::NeedsStore(request.path)) return respond(parts.web->Answer(request));
  auto once = std::make_shared<AnswerOnce>();
  std::string path = request.path;
  WebViews* web = parts.web.get();
  bool queued = parts.pool.Run(
      [web, request, respond, once] {
        HttpResponse answer = web->Answer(request);
        if (once->Take()) respond(std::move(answer));
      },
      [path, respond, once] {
        if (once->Take()) respond(WebViews::Unavailable(path, "no answer from the store in time"));
      });
  if (!queued) respond(WebViews::Unavailable(path, "store queue full"));
}

}  // namespace

HttpResponse WebBusy(const std::string& path) { return WebViews::Unavailable(path, "busy"); }

RouteTable ServiceRoutes(ServiceParts& parts) {
  ServiceParts* p = &parts;
  HttpHandler ready = [p](const HttpRequest&, HttpRespond respond) { AnswerReady(*p, std::move(respond)); };
  HttpHandler metrics = [p](const HttpRequest&, HttpRespond respond) { AnswerMetrics(*p, std::move(respond)); };
  HttpHandler protocol = [p](const HttpRequest& request, HttpRespond respond) {
    AnswerProtocol(*p, request, std::move(respond));
  };
  HttpHandler web = [p](const HttpRequest& request, HttpRespond respond) { AnswerWeb(*p, request, std::move(respond)); };
  const auto kAsGet = HeadAnswer::kAsGet;
  const auto kAnyone = Callers::kAnyone;
  // Looked up in this order, the first match answering. HEAD of the protocol acts on nothing: it
  // says the path is served, as a reply would.
  std::vector<HttpRoute> routes = {
      // path, matches            HEAD                     callers                  served on
      //   handler, log fields, busy reply (nullptr: the address's own)
      {kHealthPath, nullptr,      kAsGet,                  kAnyone,                 ServedOn::kEvery,
         AnswerHealth, nullptr, nullptr},
      {kReadyPath, nullptr,       kAsGet,                  kAnyone,                 ServedOn::kEvery,
         ready, nullptr, nullptr},
      {kMetricsPath, nullptr,     kAsGet,                  Callers::kMetricsAllow,  ServedOn::kOperator,
         metrics, nullptr, nullptr},
      {kProtocolPath, nullptr,    HeadAnswer::kServedOnly, kAnyone,                 ServedOn::kMain,
         protocol, ProtocolLogFields, ProtocolBusy},
      {kWebPaths, WebViews::Serves, kAsGet,                kAnyone,                 ServedOn::kMain,
         web, nullptr, nullptr},
  };
  const Settings& settings = parts.settings;
  return RouteTable(std::move(routes), settings.metricsPort >= 0, settings.metricsAllow, settings.trustedProxies);
}

}  // namespace hiscore
