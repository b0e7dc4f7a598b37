// The service's settings, from the command line and from a configuration file of
// "name = value" lines (# starts a comment): the same names either way.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/address_range.h"
#include "base/game_rules.h"
#include "base/name_blocklist.h"
#include "http/http_server.h"
#include "base/log.h"
#include "service.h"
#include "store/store.h"

namespace hiscore {

// 127.0.0.0/8 and ::1.
std::vector<AddressRange> LoopbackRanges();

struct Settings {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string db = "hiscore.db";
  std::string portFile;
  std::map<std::string, std::string> games;  // name to key texts, separated by ","
  std::map<std::string, GameRules> rules;    // name to its declared modes and score range
  ServiceLimits limits;
  int passwordIterations = 200000;  // PBKDF2 rounds for new accounts
  HttpLimits http;
  // Proxies (addresses or CIDR ranges) whose X-Forwarded-For names the client, for the
  // per-address limits and the log.
  std::vector<AddressRange> trustedProxies;
  // A second database for the reads of lists and boards (a PostgreSQL standby); "" for none.
  std::string dbRead;
  // How far behind the primary the read database may be, in seconds, before reads leave it.
  int replicaMaxLagSeconds = 5;
  // Who may read /metrics: addresses or CIDR ranges, judged as the limits judge a client.
  std::vector<AddressRange> metricsAllow = LoopbackRanges();
  bool metricsAllowRead = false;  // the setting was given: it replaced the default
  // An address of its own for /metrics, /healthz and /readyz; metricsPort -1 for none (then
  // /metrics is on the main address).
  std::string metricsHost;
  int metricsPort = -1;
  LogFormat logFormat = LogFormat::kText;
  int storeSeconds = 5;  // the deadline of each store call, and PostgreSQL's statement timeout
  StoreTimeouts storeTimeouts;
  // How long a score list is answered from memory; 0: not at all. Unset (-1): kept on SQLite, whose
  // file one service process writes; not kept on PostgreSQL, which several may share, where a
  // player sent to another process right after a score would not see it.
  int listCacheMs = -1;
  // The names no score may hold (names-blocklist), read at start; empty: none.
  NameBlocklist namesBlocklist;
};

// The usage of the service, each line ending in a line end.
extern const char kUsage[];

// Reads the command line into *settings. False with a reason (or the usage) when it cannot.
bool ReadArguments(int argc, char** argv, Settings* settings, std::string* why);

}  // namespace hiscore
