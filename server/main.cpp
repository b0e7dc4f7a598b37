// hiscore-server: the reference high-score service.
//   hiscore-server --listen 127.0.0.1:PORT --db FILE|postgresql://... --game NAME=KEYTEXT [--game ...]
//                  [--port-file FILE] [--config FILE] [limits: see settings.cpp]
//   hiscore-server admin ...   (admin/admin.h)     hiscore-server --help | --version
// It serves GET /go/hiscore (the Xtra's protocol), the web leaderboard (GET /, /boards/GAME and
// /api/v1/games/GAME/scores), logs one line per request to standard error (never a password, key
// or score field), refuses to start on a database it cannot write, and on SIGINT or SIGTERM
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
#include "http/http_server.h"
#include "log.h"
#include "password_hasher.h"
#include "service.h"
#include "settings.h"
#include "store/store.h"
#include "store_pool.h"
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

// How long a stop waits, all told about four seconds: for the requests under way, then for a
// password hash under way, then for the replies that hash lets go.
const std::chrono::milliseconds kFinishInFlight(3000);
const std::chrono::milliseconds kFinishHashing(500);
const std::chrono::milliseconds kFinishAnswers(500);
const std::chrono::milliseconds kFinishStore(500);

// The client's address: the connection's, or, from a trusted proxy, the last address the proxy
// put in X-Forwarded-For (the ones before it are the client's own say and are not believed).
std::string ClientOf(const hiscore::HttpRequest& request, const std::vector<hiscore::AddressRange>& trustedProxies) {
  bool trusted = false;
  for (const hiscore::AddressRange& proxy : trustedProxies) trusted = trusted || proxy.Contains(request.address);
  if (!trusted || request.forwardedFor.empty()) return request.address;
  size_t comma = request.forwardedFor.rfind(',');
  std::string last = request.forwardedFor.substr(comma == std::string::npos ? 0 : comma + 1);
  size_t a = last.find_first_not_of(' ');
  return a == std::string::npos ? request.address : last.substr(a, last.find_last_not_of(' ') - a + 1);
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
  // The objects the requests reach are made once the port is had, before the first request.
  std::unique_ptr<hiscore::Store> store;
  hiscore::PasswordHasher hasher(kHashThreads, kHashQueue);
  hiscore::StorePool pool(hiscore::StoreConcurrency(), kStoreQueue, std::chrono::seconds(settings.storeSeconds));
  std::unique_ptr<hiscore::Service> service;
  std::unique_ptr<hiscore::WebViews> web;
  hiscore::ListCache lists(kListCacheBytes, std::chrono::milliseconds(settings.listCacheMs));
  hiscore::HttpServer server(
      [](const std::string& path) { return path == kProtocolPath || hiscore::WebViews::Serves(path); }, settings.http,
      [&service, &web, &pool, &settings](const hiscore::HttpRequest& request, hiscore::HttpRespond respond) {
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
        std::string client = ClientOf(request, settings.trustedProxies);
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
        std::string client = ClientOf(request, settings.trustedProxies);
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
  if (!server.Listen(settings.host, settings.port, &why)) {
    std::cerr << "hiscore-server: cannot listen on " << settings.host << ":" << settings.port << ": " << why << "\n";
    return 1;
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
  service.reset(new hiscore::Service(store.get(), &hasher, settings.games, settings.limits, &pool));
  service->passwordIterations = settings.passwordIterations;
  service->rules = settings.rules;
  service->repliesBusy = [&server] { return server.replyBudgetSpent(); };
  if (settings.listCacheMs > 0) service->lists = &lists;
  std::vector<std::string> games;
  for (const auto& game : settings.games) games.push_back(game.first);
  web.reset(new hiscore::WebViews(store.get(), games));
  web->rules = settings.rules;
  if (!server.Start(&why)) {
    std::cerr << "hiscore-server: cannot serve on " << settings.host << ":" << settings.port << ": " << why << "\n";
    return 1;
  }
  if (!settings.portFile.empty()) {
    std::ofstream(settings.portFile + ".tmp") << server.port() << "\n";
    std::rename((settings.portFile + ".tmp").c_str(), settings.portFile.c_str());
  }
  hiscore::LogLine("listening on " + settings.host + ":" + std::to_string(server.port()) + ", database " +
                   hiscore::LogValue(hiscore::Store::Describe(settings.db), 400));

  int signal = 0;
  sigwait(&stopSignals, &signal);
  hiscore::LogLine("stopping");
  server.StopAccepting();
  server.WaitIdle(kFinishInFlight);
  // The password checks still waiting are answered "busy"; one under way cannot be cut short.
  bool hashed = hasher.Stop(kFinishHashing);
  // Likewise the store calls: those waiting are answered at once, one under way may be held by
  // a database that does not answer.
  bool stored = pool.Stop(kFinishStore);
  if (!hashed || !stored || !server.WaitIdle(kFinishAnswers)) {
    // Whatever is still under way was never answered, so its client keeps the score and sends it
    // again; a store's transaction is all or nothing, so ending here loses nothing stored.
    // Tearing down instead would free what those threads still use.
    hiscore::LogLine("stopped with " + std::to_string(server.inFlight()) +
                     " requests unanswered (their clients will send them again)");
    std::fflush(nullptr);
    _exit(0);
  }
  server.Close();
  hiscore::LogLine("stopped");
  return 0;
}
