// The service's stop steps.
#include "shutdown.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/log.h"

namespace hiscore {
namespace {

// How long a stop waits: for the requests under way, then for a password hash under way, then
// for the replies that hash lets go.
const std::chrono::milliseconds kFinishInFlight(3000);
const std::chrono::milliseconds kFinishHashing(500);
const std::chrono::milliseconds kFinishAnswers(500);
const std::chrono::milliseconds kFinishStore(500);

}  // namespace

void PrepareShutdown(ServiceParts& parts) {
  LogLine("stopping");
  parts.mainServer->StopAccepting();
  if (parts.operatorServer != nullptr) parts.operatorServer->StopAccepting();
  parts.mainServer->WaitIdle(kFinishInFlight);
}

void FinishShutdown(ServiceParts& parts) {
  HttpServer& mainServer = *parts.mainServer;
  HttpServer* operatorServer = parts.operatorServer.get();
  bool hashed = parts.hasher.Stop(kFinishHashing);
  bool stored = parts.pool.Stop(kFinishStore);
  if (!hashed || !stored || !mainServer.WaitIdle(kFinishAnswers) ||
      (operatorServer != nullptr && !operatorServer->WaitIdle(kFinishAnswers))) {
    int unanswered = mainServer.inFlight() + (operatorServer != nullptr ? operatorServer->inFlight() : 0);
    LogLine("stopped with " + std::to_string(unanswered) + " requests unanswered (their clients will send them again)");
    std::fflush(nullptr);
    _exit(0);
  }
  mainServer.Close();
  if (operatorServer != nullptr) operatorServer->Close();
  LogLine("stopped");
}

}  // namespace hiscore
