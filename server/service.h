// The high-score service's actions, as the Xtra sends them: "tables", "get" and "submit". Each
// request's form fields come in; a "hiscore" reply document goes out.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "store.h"

namespace hiscore {

using Fields = std::multimap<std::string, std::string>;

class Service {
 public:
  // `games` maps each game name to its Base64 key text.
  Service(Store* store, std::map<std::string, std::string> games) : mStore(store), mGames(std::move(games)) {}

  // The reply document for one request. Thread-safe.
  std::string Handle(const Fields& fields);

  // The clock, for the time windows of the categories; tests set their own.
  std::function<int64_t()> now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  // PBKDF2 iterations for new accounts.
  int passwordIterations = 200000;

 private:
  std::string Tables(const std::string& game);
  std::string Get(const std::string& game, const Fields& fields);
  std::string Submit(const std::string& game, const std::string& key, const Fields& fields);
  int64_t WindowStart(const std::string& table) const;

  Store* mStore;
  std::map<std::string, std::string> mGames;
  std::mutex mMutex;
};

// A reply with one "message" element (refused, shown to the player) or "protocolError".
std::string MessageReply(const std::string& text);
std::string ProtocolErrorReply(const std::string& text);

}  // namespace hiscore
