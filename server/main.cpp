// hiscore-server: the reference high-score service.
//   hiscore-server --listen 127.0.0.1:PORT --db FILE|postgresql://... --game NAME=KEYTEXT [--game ...]
//                  [--port-file FILE] [--config FILE] [limits: see settings.cpp]
//   hiscore-server admin ...   (admin/admin.h)     hiscore-server --help | --version
// It serves GET /go/hiscore (the Xtra's protocol), the web leaderboard (GET /, /boards/GAME and
// /api/v1/games/GAME/scores), logs one line per request to standard error (never a password, key
// or score field), refuses to start on a database it cannot write, and on SIGINT or SIGTERM
// stops accepting, finishes the requests under way for a few seconds, and exits 0 (leaving any
// request still unfinished then unanswered).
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
#include "web/web_views.h"

namespace {

const char kProtocolPath[] = "/go/hiscore";
const int kHashThreads = 2;
const size_t kHashQueue = 64;

// How long a stop waits, all told about four seconds: for the requests under way, then for a
// password hash under way, then for the replies that hash lets go.
const std::chrono::milliseconds kFinishInFlight(3000);
const std::chrono::milliseconds kFinishHashing(500);
const std::chrono::milliseconds kFinishAnswers(500);

// The client's address: the connection's, or, from a trusted proxy, the last address the proxy
// put in X-Forwarded-For (the ones before it are the client's own say and are not believed).
std::string ClientOf(const hiscore::HttpRequest& request, const std::vector<std::string>& trustedProxies) {
  bool trusted = false;
  for (const std::string& proxy : trustedProxies) trusted = trusted || proxy == request.address;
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
  // Every thread started from here on leaves these signals to the sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (argc >= 2 && std::string(argv[1]) == "admin") return hiscore::RunAdmin(argc - 1, argv + 1, std::cout, std::cerr);
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << hiscore::kUsage << hiscore::kAdminUsage;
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
  bool created = false;
  std::unique_ptr<hiscore::Store> store = hiscore::Store::Open(settings.db, &why, &created);
  if (store == nullptr) {
    std::cerr << "hiscore-server: cannot write the database " << hiscore::Store::Describe(settings.db) << ": " << why
              << "\n";
    return 1;
  }
  if (created) {
    hiscore::LogLine("created a new, empty database at " + hiscore::LogValue(hiscore::Store::Describe(settings.db), 400));
  }

  hiscore::PasswordHasher hasher(kHashThreads, kHashQueue);
  hiscore::Service service(store.get(), &hasher, settings.games, settings.limits);
  service.passwordIterations = settings.passwordIterations;
  std::vector<std::string> games;
  for (const auto& game : settings.games) games.push_back(game.first);
  hiscore::WebViews web(store.get(), games);
  hiscore::HttpServer server(
      [](const std::string& path) { return path == kProtocolPath || hiscore::WebViews::Serves(path); }, settings.http,
      [&service, &web, &settings](const hiscore::HttpRequest& request, hiscore::HttpRespond respond) {
        if (request.path != kProtocolPath) return respond(web.Answer(request));
        std::string client = ClientOf(request, settings.trustedProxies);
        service.Handle(request.query, client, [respond](const std::string& reply, const std::string& note) {
          hiscore::HttpResponse response;
          response.body = reply;
          response.note = note;
          respond(response);
        });
      },
      [](const hiscore::HttpRequest& request) {
        if (request.path != kProtocolPath) return std::string();
        return "action=" + Field(request, "action") + " game=" + Field(request, "game") + " type=" + Field(request, "type");
      });
  if (!server.Start(settings.host, settings.port, &why)) {
    std::cerr << "hiscore-server: cannot listen on " << settings.host << ":" << settings.port << ": " << why << "\n";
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
  if (!hashed || !server.WaitIdle(kFinishAnswers)) {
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
