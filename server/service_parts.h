// The objects a running service is made of, each held by its owner. They are destroyed in the
// reverse order of their declaration: the HTTP servers (whose handlers reach everything) first,
// then the list cache, the web views and the service, the pool and the hasher (whose threads run
// the service's work), the metrics, and the stores last.
#pragma once

#include <memory>

#include "http/http_server.h"
#include "access/list_cache.h"
#include "metrics/service_metrics.h"
#include "base/password_hasher.h"
#include "service.h"
#include "settings.h"
#include "access/replica_watch.h"
#include "access/store_access.h"
#include "store/store.h"
#include "access/store_pool.h"
#include "web/web_views.h"

namespace hiscore {

struct ServiceParts {
  // Makes the parts that need no store (the hasher's and the pool's threads start here); the
  // others are made by the start-up steps. `settings` must outlive the parts.
  explicit ServiceParts(const Settings& settings);
  ServiceParts(const ServiceParts&) = delete;
  ServiceParts& operator=(const ServiceParts&) = delete;

  const Settings& settings;
  // How long a list is kept (ms): as set, else none on PostgreSQL, else a second.
  const int listCacheMs;
  // Made by OpenStores; readStore and watch only with a read database.
  std::unique_ptr<Store> store;
  std::unique_ptr<Store> readStore;
  std::unique_ptr<ReplicaWatch> watch;
  // Made by BuildService.
  std::unique_ptr<StoreAccess> access;
  ServiceMetrics metrics;
  PasswordHasher hasher;
  StorePool pool;
  // Made by BuildService.
  std::unique_ptr<Service> service;
  std::unique_ptr<WebViews> web;
  ListCache lists;
  // Made by ListenMain and ListenOperator; operatorServer only with --metrics-listen.
  std::unique_ptr<HttpServer> mainServer;
  std::unique_ptr<HttpServer> operatorServer;
};

}  // namespace hiscore
