// The high-score service's actions, as the Xtra sends them: "tables", "get" and "submit". Each
// request's form fields come in; a "hiscore" reply document goes out, and a note for the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "access/store_access.h"
#include "access/throttle.h"
#include "base/game_rules.h"
#include "base/name_blocklist.h"
#include "base/password_hasher.h"
#include "store/store.h"
#include "access/store_pool.h"
#include "submission.h"

namespace hiscore {

using Fields = std::multimap<std::string, std::string>;

struct ServiceLimits {
  int submissionsPerMinute = 60;       // per client address; 0: no limit
  // Password checks that may fail per account, and per client address for whichever accounts;
  // 0: no limit. A check is counted before its hash runs, and taken back when the password proves
  // right, so however many arrive at once no more than this many are checked. The address's count
  // is much higher than an account's: many players may share one address (a school, a carrier's
  // NAT), and one player's mistakes must not lock out the others; guesses spread over accounts
  // from one address still meet it.
  int passwordFailuresPerMinute = 5;
  int passwordFailuresPerAddressPerMinute = 50;
};

class Service {
 public:
  // `games` maps each game name to its Base64 key text. The store access and the hasher outlive
  // it.
  Service(StoreAccess* access, PasswordHasher* hasher, std::map<std::string, std::string> games,
          ServiceLimits limits = {});
  // A service with a store access of its own on `store` and `pool`, which outlive it. Without a
  // pool, store calls run on the calling thread (tests, tools).
  Service(Store* store, PasswordHasher* hasher, std::map<std::string, std::string> games, ServiceLimits limits = {},
          StorePool* pool = nullptr);

  // Answers one request from `address`. `done(reply, note)` is called exactly once: before Handle
  // returns when no store is needed ("tables", a refusal), else later on a store pool thread, or
  // on the pool's timer when the store has not answered by the call's deadline. `note` says for
  // the log what was done ("stored", "refused: ..."); it never holds a password or the score
  // field.
  using Done = std::function<void(std::string reply, const std::string& note)>;
  void Handle(const Fields& fields, const std::string& address, Done done);

  // Handle, waiting for the reply.
  std::string HandleAndWait(const Fields& fields, const std::string& address = "127.0.0.1", std::string* note = nullptr);

  // The clock, for the time windows of the categories and the limits; tests set their own.
  std::function<int64_t()> now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  // PBKDF2 iterations for new accounts.
  int passwordIterations = 200000;
  // The modes and score ranges games declared; a game not named here takes any.
  std::map<std::string, GameRules> rules;
  // The names no score may hold.
  NameBlocklist namesBlocklist;
  // Whether the memory for replies being sent is spent: a score list is then refused before it
  // is read and built, as it could not be sent.
  std::function<bool()> repliesBusy = [] { return false; };
  // The layer its store calls go through: score lists are kept in memory once told where
  // (StoreAccess::KeepLists).
  StoreAccess& access() { return *mAccess; }

  // Submissions and password checks refused by their per-minute limits, since the start.
  uint64_t throttledSubmissions() const { return mThrottledSubmissions.load(std::memory_order_relaxed); }
  uint64_t throttledPasswordChecks() const { return mThrottledPasswordChecks.load(std::memory_order_relaxed); }
  // Why the limits are counted in this process for now, "" while the database counts them.
  std::string limitsCountedHereBecause() const { return mAccess->limitsCountedHereBecause(); }

 private:
  std::string Tables();
  // The counts a password check holds until it proves right.
  struct Attempts {
    std::string accountKey, addressKey;
    int64_t account = 0, address = 0;
  };

  // Runs `work` on the store pool; when the pool is full, or the store has not answered by the
  // deadline, answers with the message `late` instead.
  void OnStore(const Done& done, const char* late, std::function<void()> work);
  void Get(const std::string& game, const Fields& fields, const Done& done);
  // The kept reply to a list request, when there is one (StoreAccess::KeptList).
  std::shared_ptr<const std::string> KeptList(const std::string& game, const Fields& fields, std::string* version);
  ListCache::Key ListKey(const std::string& game, const Fields& fields);
  void Submit(const std::string& game, std::shared_ptr<Submission> s, const std::string& address, const Done& done);
  // Stores the score under `account` (the name's account as it is named now) when `hash`, of the
  // password sent, is the account's `stored` one.
  void CheckPassword(const std::string& game, const std::string& account, const std::string& hash,
                     const std::string& stored, std::shared_ptr<Submission> s, const Attempts& attempts,
                     const Done& done);
  void CreateAccount(const std::string& game, const std::string& salt, const std::string& hash,
                     std::shared_ptr<Submission> s, const Done& done);
  void StoreScore(const std::string& game, const Submission& s, const Done& done);
  // Whether the game keeps a name an account holds for that account (GameRules).
  bool KeepsAccountNames(const std::string& game) const;
  // Refuses (answering `done`, and true) a score or a new account under a name another account
  // holds, compared without case; `what` says which for the log.
  bool RefusedAsHeld(const std::string& game, const std::string& name, const char* what, const Done& done);
  // The reply to a score the store answered for.
  void AnswerStored(const GroupedScore& written, const Done& done);
  // The log's note for a request the store did not answer by the pool's deadline.
  std::string LateNote() const;
  int64_t WindowStart(const std::string& table) const;
  // Takes back the counts of a password check.
  void Release(const Attempts& attempts);
  // A service that owns `access`.
  Service(std::unique_ptr<StoreAccess> access, PasswordHasher* hasher, std::map<std::string, std::string> games,
          ServiceLimits limits);

  std::unique_ptr<StoreAccess> mOwnAccess;  // when made on a store of its own
  StoreAccess* mAccess;
  Store* mStore;  // mAccess's store
  PasswordHasher* mHasher;
  std::map<std::string, GameCiphers> mGames;  // each game's ciphers, made at the start
  ServiceLimits mLimits;
  Throttle mSubmissions;
  Throttle mPasswordFailures;           // per account
  Throttle mPasswordFailuresFromAddress;  // per client address
  std::atomic<uint64_t> mThrottledSubmissions{0};
  std::atomic<uint64_t> mThrottledPasswordChecks{0};
};

// A reply with one "message" element (refused, shown to the player) or "protocolError".
std::string MessageReply(const std::string& text);
std::string ProtocolErrorReply(const std::string& text);

}  // namespace hiscore
