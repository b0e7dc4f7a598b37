// hiscore-server: the reference high-score service.
//   hiscore-server --listen 127.0.0.1:PORT --db FILE|postgresql://... --game NAME=KEYTEXT [--game ...]
//                  [--port-file FILE] [--config FILE] [limits: see settings.cpp]
//   hiscore-server admin ...   (admin/admin.h)     hiscore-server --help | --version
// It serves GET /go/hiscore (the Xtra's protocol), the web leaderboard (GET /, /boards/GAME and
// /api/v1/games/GAME/scores), and for operators GET /metrics, /healthz and /readyz (on an address
// of their own with --metrics-listen): routes.cpp holds the table. It logs one line per request to
// standard error (never a password, key or score field), refuses to start on a database it cannot
// write, and on SIGINT or SIGTERM stops accepting, finishes the requests under way for a few
// seconds, and exits 0 (leaving any request still unfinished then unanswered): shutdown.h.
#include <malloc.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "admin/admin.h"
#include "base/log.h"
#include "routes.h"
#include "service.h"
#include "service_parts.h"
#include "settings.h"
#include "shutdown.h"
#include "startup.h"
#include "store/store.h"

namespace {

// Sets up the process for either use: large replies are mapped on their own and given back to
// the system when freed (left to itself the allocator raises this threshold after the first one
// is freed, and keeps the memory of a burst of large replies for good); a write to a closed
// connection or pipe fails with EPIPE instead of ending the process.
void PrepareProcess() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  signal(SIGPIPE, SIG_IGN);
}

// Blocks SIGINT and SIGTERM, so that every thread started from here on leaves them to the
// sigwait in WaitForStop; returns them.
sigset_t BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// --help and --version, answered on standard output: true when `argv` asks for one.
bool AnswerAlone(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << hiscore::kUsage << "\nAdministration (hiscore-server admin --help says more):\n" << hiscore::kAdminUsage;
    return true;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "hiscore-server " << HISCORE_SERVER_VERSION << " (schema " << hiscore::kSchemaVersion << ")\n";
    return true;
  }
  return false;
}

void WaitForStop(const sigset_t& stopSignals) {
  int signal = 0;
  sigwait(&stopSignals, &signal);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  if (argc >= 2 && std::string(argv[1]) == "admin") {
    // Admin runs on this thread alone: SIGINT and SIGTERM stop it where it is.
    hiscore::StopAdminOnSignals();
    return hiscore::RunAdmin(argc - 1, argv + 1, std::cout, std::cerr);
  }
  sigset_t stopSignals = BlockStopSignals();
  if (AnswerAlone(argc, argv)) return 0;

  hiscore::Settings settings;
  std::string why;
  if (!hiscore::ReadArguments(argc, argv, &settings, &why)) {
    std::cerr << "hiscore-server: " << why << "\n";
    return 2;
  }
  hiscore::SetLogFormat(settings.logFormat);

  // The addresses are taken first, so a service that cannot have its port makes no database; the
  // objects the requests reach are all made before the first request is served.
  hiscore::ServiceParts parts(settings);
  hiscore::RouteTable routes = hiscore::ServiceRoutes(parts);
  if (!hiscore::ListenMain(parts, routes) || !hiscore::ListenOperator(parts, routes)) return 1;
  if (!hiscore::OpenStores(parts)) return 1;
  hiscore::BuildService(parts);
  if (!hiscore::StartServing(parts)) return 1;
  hiscore::Announce(parts);

  WaitForStop(stopSignals);
  hiscore::PrepareShutdown(parts);
  hiscore::FinishShutdown(parts);  // or leaves by _exit(0) with requests unanswered
  return 0;
}
