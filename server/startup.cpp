// The service's start-up steps.
#include "startup.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "routes.h"
#include "store/call_deadline.h"

namespace hiscore {
namespace {

// Counts every request done, on either address, in the service's metrics.
HttpCompleted CountIn(ServiceMetrics& metrics) {
  return [&metrics](const std::string& path, int status, double seconds) { metrics.Request(path, status, seconds); };
}

// With --db-read: opens the read database and watches it.
bool OpenReadStore(ServiceParts& parts) {
  const Settings& settings = parts.settings;
  std::string why;
  // A stopped replica must leave the primary time to answer within the call's deadline: its
  // connections are given up on sooner (libpq waits at least 2 s).
  StoreTimeouts readTimeouts = settings.storeTimeouts;
  readTimeouts.connectSeconds = settings.storeSeconds / 2 > 2 ? settings.storeSeconds / 2 : 2;
  parts.readStore = Store::OpenForReads(settings.dbRead, &why, readTimeouts);
  if (parts.readStore == nullptr) {
    std::cerr << "hiscore-server: cannot read from " << Store::Describe(settings.dbRead) << ": " << why << "\n";
    return false;
  }
  std::string described = LogValue(Store::Describe(settings.dbRead), 400);
  parts.watch.reset(new ReplicaWatch(parts.store.get(), parts.readStore.get(),
                                     std::chrono::seconds(settings.replicaMaxLagSeconds)));
  // A read database that answers and is not a copy of this one is a mistake in the settings:
  // refused at once. One that does not answer yet is looked at again every second.
  ReplicaWatch::Verdict verdict = parts.watch->Look(StoreClock::now() + std::chrono::seconds(settings.storeSeconds));
  if (verdict == ReplicaWatch::Verdict::kForeign) {
    std::cerr << "hiscore-server: the read database " << described << " is not a copy of "
              << Store::Describe(settings.db) << ": " << parts.watch->Explain() << "\n";
    return false;
  }
  LogLine("reads of lists and boards from " + described + " while it is a standby of the primary at most " +
          std::to_string(settings.replicaMaxLagSeconds) + " s behind" +
          (verdict == ReplicaWatch::Verdict::kServing ? std::string() : " (now: " + parts.watch->Explain() + ")"));
  parts.watch->Start();
  return true;
}

}  // namespace

bool ListenMain(ServiceParts& parts, const RouteTable& routes) {
  const Settings& settings = parts.settings;
  parts.mainServer.reset(new HttpServer(routes.Serves(Address::kMain), settings.http, routes.Dispatch(Address::kMain),
                                        routes.Summary(Address::kMain), routes.Busy(Address::kMain, WebBusy)));
  parts.mainServer->OnCompleted(CountIn(parts.metrics));
  std::string why;
  if (!parts.mainServer->Listen(settings.host, settings.port, &why)) {
    std::cerr << "hiscore-server: cannot listen on " << settings.host << ":" << settings.port << ": " << why << "\n";
    return false;
  }
  return true;
}

bool ListenOperator(ServiceParts& parts, const RouteTable& routes) {
  const Settings& settings = parts.settings;
  if (settings.metricsPort < 0) return true;
  HttpLimits operatorLimits = settings.http;
  operatorLimits.threads = 1;
  operatorLimits.connections = 64;
  // No "busy" reply of its own: the server's plain one.
  parts.operatorServer.reset(new HttpServer(routes.Serves(Address::kOperator), operatorLimits,
                                            routes.Dispatch(Address::kOperator), routes.Summary(Address::kOperator)));
  parts.operatorServer->OnCompleted(CountIn(parts.metrics));
  std::string why;
  if (!parts.operatorServer->Listen(settings.metricsHost, settings.metricsPort, &why)) {
    std::cerr << "hiscore-server: cannot listen on " << settings.metricsHost << ":" << settings.metricsPort
              << " for metrics: " << why << "\n";
    return false;
  }
  return true;
}

bool OpenStores(ServiceParts& parts) {
  const Settings& settings = parts.settings;
  std::string why;
  bool created = false;
  parts.store = Store::Open(settings.db, &why, &created, settings.storeTimeouts);
  if (parts.store == nullptr) {
    std::cerr << "hiscore-server: cannot write the database " << Store::Describe(settings.db) << ": " << why << "\n";
    return false;
  }
  if (created) LogLine("created a new, empty database at " + LogValue(Store::Describe(settings.db), 400));
  return settings.dbRead.empty() || OpenReadStore(parts);
}

void BuildService(ServiceParts& parts) {
  const Settings& settings = parts.settings;
  StoreAccess::Parts on;
  on.primary = parts.store.get();
  on.reads = parts.readStore.get();
  on.watch = parts.watch.get();
  on.metrics = &parts.metrics;
  on.pool = &parts.pool;
  parts.access.reset(new StoreAccess(on));
  parts.service.reset(new Service(parts.access.get(), &parts.hasher, settings.games, settings.limits));
  parts.service->passwordIterations = settings.passwordIterations;
  parts.service->rules = settings.rules;
  parts.service->namesBlocklist = settings.namesBlocklist;
  HttpServer* mainServer = parts.mainServer.get();
  parts.service->repliesBusy = [mainServer] { return mainServer->replyBudgetSpent(); };
  // Unless the operator turned them off, lists are kept on a store that versions them, each
  // answered from memory once its version is found unchanged.
  if (parts.listCacheMs > 0 || (settings.listCacheMs < 0 && parts.access->abilities().versionsLists)) {
    parts.access->KeepLists(&parts.lists);
  }
  std::vector<std::string> games;
  for (const auto& game : settings.games) games.push_back(game.first);
  parts.web.reset(new WebViews(parts.access->store(), games));
  parts.web->rules = settings.rules;
}

bool StartServing(ServiceParts& parts) {
  const Settings& settings = parts.settings;
  std::string why;
  if (!parts.mainServer->Start(&why)) {
    std::cerr << "hiscore-server: cannot serve on " << settings.host << ":" << settings.port << ": " << why << "\n";
    return false;
  }
  if (parts.operatorServer != nullptr && !parts.operatorServer->Start(&why)) {
    std::cerr << "hiscore-server: cannot serve metrics on " << settings.metricsHost << ":" << settings.metricsPort
              << ": " << why << "\n";
    return false;
  }
  return true;
}

void Announce(const ServiceParts& parts) {
  const Settings& settings = parts.settings;
  int port = parts.mainServer->port();
  if (!settings.portFile.empty()) {
    std::ofstream(settings.portFile + ".tmp") << port << "\n";
    std::rename((settings.portFile + ".tmp").c_str(), settings.portFile.c_str());
  }
  LogLine("listening on " + settings.host + ":" + std::to_string(port) + ", database " +
          LogValue(Store::Describe(settings.db), 400) +
          (parts.operatorServer != nullptr
               ? ", metrics on " + settings.metricsHost + ":" + std::to_string(parts.operatorServer->port())
               : std::string()));
}

}  // namespace hiscore
