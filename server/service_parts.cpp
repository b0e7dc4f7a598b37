// The sizes of the parts made before the service's port is had.
#include "service_parts.h"

#include <chrono>

namespace hiscore {
namespace {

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

int ListCacheMs(const Settings& settings) {
  return settings.listCacheMs >= 0 ? settings.listCacheMs
         : Store::IsPostgres(settings.db) ? 0
                                          : kSqliteListCacheMs;
}

}  // namespace

ServiceParts::ServiceParts(const Settings& settings)
    : settings(settings),
      listCacheMs(ListCacheMs(settings)),
      hasher(kHashThreads, kHashQueue),
      pool(StoreConcurrency(), kStoreQueue, std::chrono::seconds(settings.storeSeconds)),
      lists(kListCacheBytes, std::chrono::milliseconds(listCacheMs), kVersionedListMaxAge) {}

}  // namespace hiscore
