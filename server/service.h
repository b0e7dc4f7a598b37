// The high-score service's actions, as the Xtra sends them: "tables", "get" and "submit". Each
// request's form fields come in; a "hiscore" reply document goes out, and a note for the log.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "password_hasher.h"
#include "store/store.h"
#include "submission.h"
#include "throttle.h"

namespace hiscore {

using Fields = std::multimap<std::string, std::string>;

struct ServiceLimits {
  int submissionsPerMinute = 60;       // per client address; 0: no limit
  int passwordFailuresPerMinute = 5;   // per account and per client address; 0: no limit
};

class Service {
 public:
  // `games` maps each game name to its Base64 key text. The store and the hasher outlive it.
  Service(Store* store, PasswordHasher* hasher, std::map<std::string, std::string> games, ServiceLimits limits = {});

  // Answers one request from `address`. `done(reply, note)` is called exactly once: before Handle
  // returns, or later on a hashing thread when a password must be checked. `note` says for the
  // log what was done ("stored", "refused: ..."); it never holds a password or the score field.
  using Done = std::function<void(const std::string& reply, const std::string& note)>;
  void Handle(const Fields& fields, const std::string& address, Done done);

  // Handle, waiting for the reply.
  std::string HandleAndWait(const Fields& fields, const std::string& address = "127.0.0.1", std::string* note = nullptr);

  // The clock, for the time windows of the categories and the limits; tests set their own.
  std::function<int64_t()> now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  // PBKDF2 iterations for new accounts.
  int passwordIterations = 200000;

 private:
  std::string Tables();
  void Get(const std::string& game, const Fields& fields, const Done& done);
  void Submit(const std::string& game, const std::string& key, const Fields& fields, const std::string& address,
              const Done& done);
  void CheckPassword(const std::string& game, const std::string& address, const std::string& hash,
                     const std::string& stored, std::shared_ptr<Submission> s, const Done& done);
  void CreateAccount(const std::string& game, const std::string& salt, const std::string& hash,
                     std::shared_ptr<Submission> s, const Done& done);
  void StoreScore(const std::string& game, const Submission& s, const Done& done);
  int64_t WindowStart(const std::string& table) const;

  Store* mStore;
  PasswordHasher* mHasher;
  std::map<std::string, std::string> mGames;
  Throttle mSubmissions;
  Throttle mPasswordFailures;
};

// A reply with one "message" element (refused, shown to the player) or "protocolError".
std::string MessageReply(const std::string& text);
std::string ProtocolErrorReply(const std::string& text);

}  // namespace hiscore
