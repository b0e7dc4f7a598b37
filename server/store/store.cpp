// Choosing the store from the --db value, and saying which database it is without its password.
#include "store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "postgres_store.h"
#include "sqlite_store.h"

namespace hiscore {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "host=db1 dbname=hiscore": a first word of letters and underscores, then "=".
bool LooksLikeKeyValue(const std::string& where) {
  size_t i = where.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  size_t word = i;
  while (i < where.size() && (std::isalpha(static_cast<unsigned char>(where[i])) || where[i] == '_')) ++i;
  if (i == word) return false;
  i = where.find_first_not_of(" \t", i);
  return i != std::string::npos && where[i] == '=';
}

// "mysql://...", "postgresq://...": an address of some kind, never a file name.
bool LooksLikeOtherUri(const std::string& where) {
  size_t colon = where.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = where[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// libpq's own reading of a URI or a key=value string; null when it cannot read it. Its error
// text is dropped: it may quote the string, password and all.
PQconninfoOption* Parse(const std::string& where) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(where.c_str(), &error);
  PQfreemem(error);
  return options;
}

}  // namespace

int StoreConcurrency() {
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::max(8u, 4 * cores));
}

bool Store::IsPostgres(const std::string& where) {
  return StartsWith(where, "postgresql://") || StartsWith(where, "postgres://") || LooksLikeKeyValue(where);
}

bool Store::Readable(const std::string& where, std::string* why) {
  if (where.empty()) {
    *why = "db takes a file name, a postgresql:// URI or a PostgreSQL key=value connection string";
    return false;
  }
  if (IsPostgres(where)) {
    if (!LooksLikeKeyValue(where)) {
      // libpq ends the user and password at the first "@": a second one would put the rest of
      // the password into the host name, and from there into every message that names it.
      size_t start = where.find("://") + 3;
      size_t end = where.find_first_of("/?", start);
      std::string authority = where.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (authority.find('@') != authority.rfind('@')) {
        *why = "an \"@\" in the user name or password of a postgresql:// URI is written %40";
        return false;
      }
    }
    PQconninfoOption* options = Parse(where);
    if (options == nullptr) {
      *why = "the PostgreSQL connection string could not be read (a file whose name has an \"=\" in it is "
             "written with a folder, as ./NAME)";
      return false;
    }
    PQconninfoFree(options);
    return true;
  }
  if (LooksLikeOtherUri(where)) {
    *why = "db is a file name, a postgresql:// or postgres:// URI, or a key=value connection string";
    return false;
  }
  return true;
}

std::string Store::Describe(const std::string& where) {
  std::string why;
  if (!Readable(where, &why)) return "(a database address that could not be read)";
  if (!IsPostgres(where)) return where;
  PQconninfoOption* options = Parse(where);
  if (options == nullptr) return "(a PostgreSQL connection string that could not be read)";
  std::string user, host, port, dbname;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    std::string keyword = o->keyword;
    if (keyword == "user") user = o->val;
    if (keyword == "host" || (keyword == "hostaddr" && host.empty())) host = o->val;
    if (keyword == "port") port = o->val;
    if (keyword == "dbname") dbname = o->val;
  }
  PQconninfoFree(options);
  std::string hosts;
  // Several hosts ("h1,h2") go with several ports ("p1,p2"), in order.
  for (size_t h = 0, p = 0, n = 0; h <= host.size(); ++n) {
    size_t hostEnd = host.find(',', h), portEnd = port.find(',', p);
    if (hostEnd == std::string::npos) hostEnd = host.size();
    if (portEnd == std::string::npos) portEnd = port.size();
    std::string one = host.substr(h, hostEnd - h);
    std::string itsPort = p <= port.size() ? port.substr(p, portEnd - p) : std::string();
    if (itsPort.empty() && !port.empty() && port.find(',') == std::string::npos) itsPort = port;
    hosts += (n ? "," : "") + (one.empty() ? std::string("localhost") : one) + (itsPort.empty() ? "" : ":" + itsPort);
    h = hostEnd + 1;
    p = portEnd + 1;
  }
  return "postgresql://" + (user.empty() ? "" : user + "@") + hosts + "/" + dbname;
}

std::unique_ptr<Store> Store::Open(const std::string& where, std::string* why, bool* created,
                                   const StoreTimeouts& timeouts) {
  if (!Readable(where, why)) return nullptr;
  if (IsPostgres(where)) return PostgresStore::Open(where, why, created, timeouts);
  return SqliteStore::Open(where, why, created);
}

std::unique_ptr<Store> Store::OpenForReads(const std::string& where, std::string* why, const StoreTimeouts& timeouts) {
  if (!Readable(where, why)) return nullptr;
  if (!IsPostgres(where)) {
    *why = "a read database is a PostgreSQL address (a postgresql:// URI or a key=value string)";
    return nullptr;
  }
  return PostgresStore::OpenForReads(where, timeouts);
}

}  // namespace hiscore
