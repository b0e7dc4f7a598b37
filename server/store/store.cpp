// Choosing the store from the --db value.
#include "store.h"

#include "postgres_store.h"
#include "sqlite_store.h"

namespace hiscore {

bool Store::IsPostgresUri(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::string Store::Describe(const std::string& where) {
  if (!IsPostgresUri(where)) return where;
  std::string shown = where.substr(0, where.find('?'));
  size_t start = shown.find("://") + 3;
  size_t at = shown.find('@', start);
  size_t colon = shown.find(':', start);
  if (at != std::string::npos && colon < at) shown.replace(colon, at - colon, ":***");
  return shown;
}

std::unique_ptr<Store> Store::Open(const std::string& where, std::string* why, bool* created) {
  if (IsPostgresUri(where)) return PostgresStore::Open(where, why, created);
  return SqliteStore::Open(where, why, created);
}

}  // namespace hiscore
