// hiscore-server: the reference high-score service.
//   hiscore-server --listen 127.0.0.1:PORT --db FILE|postgresql://... --game NAME=KEYTEXT [--game ...]
//                  [--port-file FILE] [--config FILE] [limits: see settings.cpp]
//   hiscore-server admin ...   (admin/admin.h)     hiscore-server --help | --version
// It serves GET /go/hiscore (the Xtra's protocol), the web leaderboard (GET /, /boards/GAME and
// /api/v1/games/GAME/scores), and for operators GET /metrics, /healthz and /readyz (on an address
// of their own with --metrics-listen); logs one line per request to standard error (never a
// password, key or score field), refuses to start on a database it cannot write, and on SIGINT or SIGTERM
// stops accepting, finishes the requests under way for a few seconds, and exits 0 (leaving any
// request still unfinished then unanswered).
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "http/client_address.h"
#include "http/http_server.h"
#include "base/log.h"
#include "metrics/exposition.h"
#include "metrics/service_metrics.h"
#include "base/password_hasher.h"
#include "service.h"
#include "settings.h"
#include "store/call_deadline.h"
#include "access/store_access.h"
#include "store/store.h"
#include "access/store_pool.h"
#include "web/web_views.h"

namespace {

const char kProtocolPath[] = "/go/hiscore";
const int kHashThreads = 2;
const size_t kHashQueue = 64;
// Store calls: as many threads as the PostgreSQL store keeps connections (StoreConcurrency), and a
// queue a few seconds of a busy service deep.
const size_t kStoreQueue = 512;
// The score lists kept in memory: a few thousand lists of a hundred rows.
const size_t kListCacheBytes = 32 << 20;
// How long a list is kept on SQLite unless set: the age an admin command's removal may go unseen.
const int kSqliteListCacheMs = 1000;
// How long a list is kept under its version, on a store that versions its lists (PostgreSQL):
// each request checks the version, so this only bounds how long a change made behind the
// service's back (by hand in the database) can go unseen.
const std::chrono::seconds kVersionedListMaxAge(60);

// How long a stop waits, all told about four seconds: for the requests under way, then for a
// password hash under way, then for the replies that hash lets go.
const std::chrono::milliseconds kFinishInFlight(3000);
const std::chrono::milliseconds kFinishHashing(500);
const std::chrono::milliseconds kFinishAnswers(500);
const std::chrono::milliseconds kFinishStore(500);

const char kMetricsPath[] = "/metrics";
const char kHealthPath[] = "/healthz";
const char kReadyPath[] = "/readyz";

bool IsOperatorPath(const std::string& path) { return path == kMetricsPath || path == kHealthPath || path == kReadyPath; }

// A short plain answer that no cache keeps: the operator's endpoints say how things are now.
hiscore::HttpResponse Plain(int status, const std::string& body, const std::string& note) {
  hiscore::HttpResponse response;
  response.status = status;
  response.body = body;
  response.contentType = "text/plain; charset=utf-8";
  response.headers.push_back({"Cache-Control", "no-store"});
  response.note = note;
  return response;
}

std::string Field(const hiscore::HttpRequest& request, const char* name) {
  auto found = request.query.find(name);
  return found == request.query.end() ? "-" : hiscore::LogValue(found->second, 60);
}

}  // namespace

int main(int argc, char** argv) {
  // Large replies are mapped on their own and given back to the system when freed; left to
  // itself the allocator raises this threshold after the first one is freed, and keeps the
  // memory of a burst of large replies for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // A write to a closed connection or pipe fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::string(argv[1]) == "admin") {
    // Admin runs on this thread alone: SIGINT and SIGTERM stop it where it is.
    hiscore::StopAdminOnSignals();
    return hiscore::RunAdmin(argc - 1, argv + 1, std::cout, std::cerr);
  }

  // Every thread started from here on leaves these signals to the sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << hiscore::kUsage << "\nAdministration (hiscore-server admin --help says more):\n" << hiscore::kAdminUsage;
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "hiscore-server " << HISCORE_SERVER_VERSION << " (schema " << hiscore::kSchemaVersion << ")\n";
    return 0;
  }

  hiscore::Settings settings;
  std::string why;
  if (!hiscore::ReadArguments(argc, argv, &settings, &why)) {
    std::cerr << "hiscore-server: " << why << "\n";
    return 2;
  }
  hiscore::SetLogFormat(settings.logFormat);
  // The objects the requests reach are made once the port is had, before the first request.
  std::unique_ptr<hiscore::Store> store;
  std::unique_ptr<hiscore::Store> readStore;
  std::unique_ptr<hiscore::ReplicaWatch> watch;
  std::unique_ptr<hiscore::StoreAccess> access;
  hiscore::ServiceMetrics metrics;
  hiscore::PasswordHasher hasher(kHashThreads, kHashQueue);
  hiscore::StorePool pool(hiscore::StoreConcurrency(), kStoreQueue, std::chrono::seconds(settings.storeSeconds));
  std::unique_ptr<hiscore::Service> service;
  std::unique_ptr<hiscore::WebViews> web;
  bool metricsApart = settings.metricsPort >= 0;
  hiscore::HttpServer* mainServer = nullptr;
  hiscore::HttpServer* metricsServer = nullptr;

  // The operator's endpoints. /healthz never touches the store; /readyz writes as a score would
  // (a load balancer sends players only where a score can be stored now), on the store pool, so
  // a stalled database holds no event thread.
  auto answerOperator = [&](const hiscore::HttpRequest& request, hiscore::HttpRespond respond) {
    if (request.path == kHealthPath) return respond(Plain(200, "ok\n", "health"));
    if (request.path == kReadyPath) {
      auto once = std::make_shared<hiscore::AnswerOnce>();
      hiscore::Store* asked = access->store();
      bool queued = pool.Run(
          [asked, respond, once] {
            hiscore::StoreStatus ready = asked->CheckWrite();
            if (once->Take()) {
              respond(ready.ok() ? Plain(200, "ready\n", "ready")
                                 : Plain(503, "not ready: the database cannot store a score now\n",
                                         "not ready: store error: " + hiscore::LogValue(ready.why(), 300)));
            }
          },
          [respond, once] {
            if (once->Take()) {
              respond(Plain(503, "not ready: no answer from the database in time\n", "not ready: store deadline"));
            }
          });
      if (!queued) respond(Plain(503, "not ready: the store queue is full\n", "not ready: store queue full"));
      return;
    }
    if (!hiscore::ClientAllowed(request, settings.metricsAllow, settings.trustedProxies)) {
      return respond(Plain(403, "forbidden\n", "refused: address not in metrics-allow"));
    }
    hiscore::MetricsGauges g;
    g.storeWaiting = pool.waiting();
    g.storeRunning = pool.running();
    g.storeLate = pool.late();
    g.storeRefused = pool.refused();
    g.hashWaiting = hasher.waiting();
    g.hashRunning = hasher.hashing();
    g.openConnections = mainServer->openConnections() + (metricsServer ? metricsServer->openConnections() : 0);
    g.inFlight = mainServer->inFlight() + (metricsServer ? metricsServer->inFlight() : 0);
    g.throttledSubmissions = service->throttledSubmissions();
    g.throttledPasswordChecks = service->throttledPasswordChecks();
    g.replicaUp = access->replicaUp();
    g.replicaLagSeconds = watch != nullptr ? watch->lagSeconds() : -1;
    g.limitsCountedHereBecause = service->limitsCountedHereBecause();
    hiscore::HttpResponse response = Plain(200, metrics.Text(g), "metrics");
    response.contentType = hiscore::kExpositionContentType;
    respond(std::move(response));
  };

  int listCacheMs = settings.listCacheMs >= 0 ? settings.listCacheMs
                    : hiscore::Store::IsPostgres(settings.db) ? 0
                                                              : kSqliteListCacheMs;
  hiscore::ListCache lists(kListCacheBytes, std::chrono::milliseconds(listCacheMs), kVersionedListMaxAge);
  hiscore::HttpServer server(
      [metricsApart](const std::string& path) {
        return path == kProtocolPath || hiscore::WebViews::Serves(path) ||
               (IsOperatorPath(path) && !(metricsApart && path == kMetricsPath));
      },
      settings.http,
      [&service, &web, &pool, &settings, &answerOperator](const hiscore::HttpRequest& request,
                                                          hiscore::HttpRespond respond) {
        if (IsOperatorPath(request.path)) return answerOperator(request, respond);
        if (request.path != kProtocolPath) {
          if (!hiscore::WebViews::NeedsStore(request.path)) return respond(web->Answer(request));
          // A board or a list: read on the store pool, or a 503 once its deadline has passed.
          auto once = std::make_shared<hiscore::AnswerOnce>();
          std::string path = request.path;
          bool queued = pool.Run(
              [&web, request, respond, once] {
                hiscore::HttpResponse answer = web->Answer(request);
                if (once->Take()) respond(std::move(answer));
              },
              [path, respond, once] {
                if (once->Take()) respond(hiscore::WebViews::Unavailable(path, "no answer from the store in time"));
              });
          if (!queued) respond(hiscore::WebViews::Unavailable(path, "store queue full"));
          return;
        }
        if (request.head) {
          // HEAD of the protocol acts on nothing: it says the path is served, as a reply would.
          hiscore::HttpResponse response;
          response.note = "head";
          return respond(response);
        }
        std::string client = hiscore::ClientAddressOf(request, settings.trustedProxies);
        service->Handle(request.query, client, [respond](std::string reply, const std::string& note) {
          hiscore::HttpResponse response;
          response.body = std::move(reply);
          response.note = note;
          respond(std::move(response));
        });
      },
      [&settings](const hiscore::HttpRequest& request) {
        // Behind a trusted proxy every request comes from the proxy; the client it names is
        // logged too.
        std::string client = hiscore::ClientAddressOf(request, settings.trustedProxies);
        std::string summary = client == request.address ? "" : "client=" + hiscore::LogValue(client, 60);
        if (request.path != kProtocolPath) return summary;
        return (summary.empty() ? "" : summary + " ") + "action=" + Field(request, "action") +
               " game=" + Field(request, "game") + " type=" + Field(request, "type");
      },
      [](const std::string& path) {
        if (path != kProtocolPath) return hiscore::WebViews::Unavailable(path, "busy");
        hiscore::HttpResponse response;
        response.body = hiscore::MessageReply("The server is busy. Please try again in a moment.");
        return response;
      });
  mainServer = &server;
  auto count = [&metrics](const std::string& path, int status, double seconds) { metrics.Request(path, status, seconds); };
  server.OnCompleted(count);
  if (!server.Listen(settings.host, settings.port, &why)) {
    std::cerr << "hiscore-server: cannot listen on " << settings.host << ":" << settings.port << ": " << why << "\n";
    return 1;
  }
  // The operator's address of its own, when asked for: a few connections, one event thread.
  hiscore::HttpLimits operatorLimits = settings.http;
  operatorLimits.threads = 1;
  operatorLimits.connections = 64;
  hiscore::HttpServer operatorServer(
      IsOperatorPath, operatorLimits, [&answerOperator](const hiscore::HttpRequest& request, hiscore::HttpRespond respond) {
        answerOperator(request, respond);
      },
      [](const hiscore::HttpRequest&) { return std::string(); });
  if (metricsApart) {
    metricsServer = &operatorServer;
    operatorServer.OnCompleted(count);
    if (!operatorServer.Listen(settings.metricsHost, settings.metricsPort, &why)) {
      std::cerr << "hiscore-server: cannot listen on " << settings.metricsHost << ":" << settings.metricsPort
                << " for metrics: " << why << "\n";
      return 1;
    }
  }
  bool created = false;
  store = hiscore::Store::Open(settings.db, &why, &created, settings.storeTimeouts);
  if (store == nullptr) {
    std::cerr << "hiscore-server: cannot write the database " << hiscore::Store::Describe(settings.db) << ": " << why
              << "\n";
    return 1;
  }
  if (created) {
    hiscore::LogLine("created a new, empty database at " + hiscore::LogValue(hiscore::Store::Describe(settings.db), 400));
  }
  if (!settings.dbRead.empty()) {
    // A stopped replica must leave the primary time to answer within the call's deadline: its
    // connections are given up on sooner (libpq waits at least 2 s).
    hiscore::StoreTimeouts readTimeouts = settings.storeTimeouts;
    readTimeouts.connectSeconds = settings.storeSeconds / 2 > 2 ? settings.storeSeconds / 2 : 2;
    readStore = hiscore::Store::OpenForReads(settings.dbRead, &why, readTimeouts);
    if (readStore == nullptr) {
      std::cerr << "hiscore-server: cannot read from " << hiscore::Store::Describe(settings.dbRead) << ": " << why << "\n";
      return 1;
    }
    std::string described = hiscore::LogValue(hiscore::Store::Describe(settings.dbRead), 400);
    watch.reset(new hiscore::ReplicaWatch(store.get(), readStore.get(), std::chrono::seconds(settings.replicaMaxLagSeconds)));
    // A read database that answers and is not a copy of this one is a mistake in the settings:
    // refused at once. One that does not answer yet is looked at again every second.
    hiscore::ReplicaWatch::Verdict verdict =
        watch->Look(hiscore::StoreClock::now() + std::chrono::seconds(settings.storeSeconds));
    if (verdict == hiscore::ReplicaWatch::Verdict::kForeign) {
      std::cerr << "hiscore-server: the read database " << described << " is not a copy of "
                << hiscore::Store::Describe(settings.db) << ": " << watch->Explain() << "\n";
      return 1;
    }
    hiscore::LogLine("reads of lists and boards from " + described + " while it is a standby of the primary at most " +
                     std::to_string(settings.replicaMaxLagSeconds) + " s behind" +
                     (verdict == hiscore::ReplicaWatch::Verdict::kServing ? std::string()
                                                                        : " (now: " + watch->Explain() + ")"));
    watch->Start();
  }
  hiscore::StoreAccess::Parts parts;
  parts.primary = store.get();
  parts.reads = readStore.get();
  parts.watch = watch.get();
  parts.metrics = &metrics;
  parts.pool = &pool;
  access.reset(new hiscore::StoreAccess(parts));
  service.reset(new hiscore::Service(access.get(), &hasher, settings.games, settings.limits));
  service->passwordIterations = settings.passwordIterations;
  service->rules = settings.rules;
  service->repliesBusy = [&server] { return server.replyBudgetSpent(); };
  // Unless the operator turned them off, lists are kept on a store that versions them, each
  // answered from memory once its version is found unchanged.
  if (listCacheMs > 0 || (settings.listCacheMs < 0 && access->abilities().versionsLists)) access->KeepLists(&lists);
  std::vector<std::string> games;
  for (const auto& game : settings.games) games.push_back(game.first);
  web.reset(new hiscore::WebViews(access->store(), games));
  web->rules = settings.rules;
  if (!server.Start(&why)) {
    std::cerr << "hiscore-server: cannot serve on " << settings.host << ":" << settings.port << ": " << why << "\n";
    return 1;
  }
  if (metricsApart && !operatorServer.Start(&why)) {
    std::cerr << "hiscore-server: cannot serve metrics on " << settings.metricsHost << ":" << settings.metricsPort << ": "
              << why << "\n";
    return 1;
  }
  if (!settings.portFile.empty()) {
    std::ofstream(settings.portFile + ".tmp") << server.port() << "\n";
    std::rename((settings.portFile + ".tmp").c_str(), settings.portFile.c_str());
  }
  hiscore::LogLine("listening on " + settings.host + ":" + std::to_string(server.port()) + ", database " +
                   hiscore::LogValue(hiscore::Store::Describe(settings.db), 400) +
                   (metricsApart ? ", metrics on " + settings.metricsHost + ":" + std::to_string(operatorServer.port())
                                 : std::string()));

  int signal = 0;
  sigwait(&stopSignals, &signal);
  hiscore::LogLine("stopping");
  server.StopAccepting();
  operatorServer.StopAccepting();
  server.WaitIdle(kFinishInFlight);
  // The password checks still waiting are answered "busy"; one under way cannot be cut short.
  bool hashed = hasher.Stop(kFinishHashing);
  // Likewise the store calls: those waiting are answered at once, one under way may be held by
  // a database that does not answer.
  bool stored = pool.Stop(kFinishStore);
  if (!hashed || !stored || !server.WaitIdle(kFinishAnswers) || !operatorServer.WaitIdle(kFinishAnswers)) {
    // Whatever is still under way was never answered, so its client keeps the score and sends it
    // again; a store's transaction is all or nothing, so ending here loses nothing stored.
    // Tearing down instead would free what those threads still use.
    hiscore::LogLine("stopped with " + std::to_string(server.inFlight() + operatorServer.inFlight()) +
                     " requests unanswered (their clients will send them again)");
    std::fflush(nullptr);
    _exit(0);
  }
  server.Close();
  operatorServer.Close();
  hiscore::LogLine("stopped");
  return 0;
}
