// The service's actions and their reply documents, written with the Xtra's own XML writer and
// read with its cipher, so both ends agree on every byte. A submission is answered as accepted
// only once its score is committed; every other outcome is a "message" the player sees, so the
// Xtra keeps the score and it can be sent again.
#include "service.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/categories.h"
#include "core/lenient_number.h"
#include "core/xml_node.h"
#include "base/log.h"

namespace hiscore {
namespace {

// Stored texts are bytes as the game sent them (a Windows code page, mostly); naming a
// single-byte encoding makes every such text well-formed for a strict reader.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
const int kMaxScores = 500;

const char kNotStored[] = "The score could not be stored just now. Please send it again later.";
const char kNotRead[] = "The scores could not be read just now. Please try again later.";
const char kBusy[] = "The server is busy. Please send the score again in a moment.";
const char kWrongPassword[] = "hiscore.error.invalidUsernameOrPassword: wrong user name or password";
const char kTooManyFailures[] = "Too many wrong passwords. Please wait a minute and try again.";
const char kTooManySubmissions[] = "Too many scores sent from your address. Please wait a minute and try again.";
const char kOtherScore[] = "This score was already sent with a different value.";
const char kRemovedScore[] = "This score was removed from the lists.";
const char kBannedAccount[] = "This account may not send scores to this game.";
const char kHeldName[] =
    "This name belongs to an account. Send the score with its password, or choose another name.";
const char kBlockedName[] = "This name is not allowed here. Please choose another name.";

std::string Field(const Fields& fields, const char* name, bool* present = nullptr) {
  auto found = fields.find(name);
  if (present != nullptr) *present = found != fields.end();
  return found == fields.end() ? std::string() : found->second;
}

// One copy of the text, not several: a list of 500 long names is megabytes.
std::string Reply(tw::XmlNode& hiscore) {
  tw::Str text = hiscore.ToText();
  std::string reply;
  reply.reserve(sizeof kDeclaration - 1 + static_cast<size_t>(text.Length()));
  reply += kDeclaration;
  reply.append(text.CStr(), static_cast<size_t>(text.Length()));
  return reply;
}

// A value sent by a client, fit to be quoted back in a reply.
std::string Quoted(const std::string& value) { return XmlSafe(value.substr(0, 100)); }

std::string AccountKey(const std::string& game, const std::string& name) { return game + '\n' + name; }

// A node's text comes only from a parse, so a reply with a text element is read in, then written.
std::string TextReply(const char* element, const std::string& text) {
  std::string escaped = tw::XmlEscape(text.c_str()).CStr();
  tw::XmlNode document;
  document.ParseText(("<hiscore><" + std::string(element) + ">" + escaped + "</" + element + "></hiscore>").c_str());
  return Reply(*document.Child(0));
}

// A score list's reply. The tree is gone by the time the reply is handed on.
std::string ListReply(const std::vector<StoredScore>& scores, const std::string& account) {
  tw::XmlNode hiscore("hiscore");
  tw::XmlNode* list = hiscore.AddChild("scores");
  int rank = 0;
  for (const StoredScore& s : scores) {
    tw::XmlNode* entry = list->AddChild("score");
    entry->SetAttribute("rank", ++rank);
    entry->SetAttribute("score", s.score);
    // Cleaned again on the way out: rows stored before the service cleaned them stay readable.
    entry->SetAttribute("name", XmlSafe(s.name).c_str());
    entry->SetAttribute("data", XmlSafe(s.data).c_str());
    entry->SetAttribute("ver", XmlSafe(s.version).c_str());
    entry->SetAttribute("guid", s.guid.c_str());
    entry->SetAttribute("anonymous", s.account.empty() ? "true" : "false");
    if (!account.empty() && s.account == account) entry->SetAttribute("account", "true");
  }
  return Reply(hiscore);
}

}  // namespace

std::string MessageReply(const std::string& text) { return TextReply("message", text); }

std::string ProtocolErrorReply(const std::string& text) { return TextReply("protocolError", text); }

Service::Service(StoreAccess* access, PasswordHasher* hasher, std::map<std::string, std::string> games,
                 ServiceLimits limits)
    : mAccess(access),
      mStore(access->store()),
      mHasher(hasher),
      mLimits(limits),
      mSubmissions(limits.submissionsPerMinute),
      mPasswordFailures(limits.passwordFailuresPerMinute),
      mPasswordFailuresFromAddress(limits.passwordFailuresPerAddressPerMinute) {
  for (const auto& [game, keys] : games) mGames.emplace(game, MakeGameCiphers(keys));
}

namespace {

std::unique_ptr<StoreAccess> AccessOn(Store* store, StorePool* pool) {
  StoreAccess::Parts parts;
  parts.primary = store;
  parts.pool = pool;
  return std::make_unique<StoreAccess>(parts);
}

}  // namespace

Service::Service(Store* store, PasswordHasher* hasher, std::map<std::string, std::string> games, ServiceLimits limits,
                 StorePool* pool)
    : Service(AccessOn(store, pool), hasher, std::move(games), limits) {}

Service::Service(std::unique_ptr<StoreAccess> access, PasswordHasher* hasher, std::map<std::string, std::string> games,
                 ServiceLimits limits)
    : Service(access.get(), hasher, std::move(games), limits) {
  mOwnAccess = std::move(access);
}

void Service::Handle(const Fields& fields, const std::string& address, Done done) {
  bool hasAction = false, hasGame = false;
  std::string action = Field(fields, "action", &hasAction);
  std::string game = Field(fields, "game", &hasGame);
  if (!hasAction) return done(ProtocolErrorReply("Missing required parameter: action"), "refused: no action");
  if (!hasGame) return done(ProtocolErrorReply("Missing required parameter: game"), "refused: no game");
  auto known = mGames.find(game);
  if (known == mGames.end()) return done(MessageReply("Unknown game: " + Quoted(game)), "refused: unknown game");
  if (action == "tables") return done(Tables(), "categories");
  if (action != "get" && action != "submit") {
    return done(ProtocolErrorReply("Unknown action: " + Quoted(action)), "refused: unknown action");
  }
  // From here on a store call may answer, or its deadline: whichever comes first does.
  auto once = std::make_shared<AnswerOnce>();
  Done answer = [once, done](std::string reply, const std::string& note) {
    if (once->Take()) done(std::move(reply), note);
  };
  if (action == "get") {
    bool hasType = false;
    Field(fields, "type", &hasType);
    if (!hasType) return done(MessageReply("Missing required parameter: type"), "refused: no type");
    std::string keptVersion;
    std::shared_ptr<const std::string> kept = KeptList(game, fields, &keptVersion);
    if (kept != nullptr && keptVersion.empty()) return done(*kept, "list, kept in memory");
    if (kept != nullptr) {
      // Answered from memory once a read of its version, made after this request came, finds
      // the version unchanged; read again from the store when it has changed.
      return mAccess->ListVersion(game, Field(fields, "type"), [this, game, fields, answer, kept, keptVersion](
                                                                   bool read, const std::string& versionOrWhy) {
        if (!read) return answer(MessageReply(kNotRead), "storage error: " + versionOrWhy);
        if (versionOrWhy == keptVersion) return answer(*kept, "list, kept in memory, still current");
        OnStore(answer, kNotRead, [this, game, fields, answer] { Get(game, fields, answer); });
      });
    }
    return OnStore(answer, kNotRead, [this, game, fields, answer] { Get(game, fields, answer); });
  }
  bool hasScore = false;
  std::string encrypted = Field(fields, "score", &hasScore);
  if (!hasScore) return done(MessageReply("Missing required parameter: score"), "refused: no score");
  auto s = std::make_shared<Submission>();
  bool wrongKey = false;
  std::string refusal = ReadSubmission(encrypted, known->second, game, s.get(), &wrongKey);
  if (wrongKey) return done(MessageReply(refusal), "refused: does not decrypt with the game's key");
  if (!refusal.empty()) return done(MessageReply(refusal), "refused: " + refusal);
  auto declared = rules.find(game);
  if (declared != rules.end()) {
    refusal = BrokenRule(declared->second, s->type, s->score.score);
    if (!refusal.empty()) {
      return done(MessageReply(refusal), "refused: outside the game's rules, mode " + LogValue(s->type, 64) +
                                             " score " + std::to_string(s->score.score));
    }
  }
  if (namesBlocklist.Blocks(s->score.name)) {
    return done(MessageReply(kBlockedName), "refused: name on the blocklist, " + LogValue(s->score.name));
  }
  // An anonymous score whose count against the limit is kept here, and whose name need not be
  // looked up, needs no store call before it joins its group: it is handed in from this thread.
  bool countedHere = mLimits.submissionsPerMinute <= 0 || !mAccess->limitsInDatabase();
  if (s->password.empty() && countedHere && !KeepsAccountNames(game)) return Submit(game, s, address, answer);
  OnStore(answer, kNotStored, [this, game, s, address, answer] { Submit(game, s, address, answer); });
}

std::string Service::LateNote() const {
  return "refused: no answer from the store within " + std::to_string(mAccess->deadline().count() / 1000.0).substr(0, 4) +
         " s";
}

void Service::OnStore(const Done& done, const char* late, std::function<void()> work) {
  std::string note = LateNote();
  bool queued = mAccess->Run(std::move(work), [done, late, note] { done(MessageReply(late), note); });
  if (!queued) done(MessageReply(late), "refused: store queue full");
}

void Service::Release(const Attempts& attempts) {
  mAccess->Release(mPasswordFailures, attempts.accountKey, attempts.account);
  mAccess->Release(mPasswordFailuresFromAddress, attempts.addressKey, attempts.address);
}

bool Service::KeepsAccountNames(const std::string& game) const {
  auto declared = rules.find(game);
  return declared == rules.end() ? GameRules().keepAccountNames : declared->second.keepAccountNames;
}

bool Service::RefusedAsHeld(const std::string& game, const std::string& name, const char* what, const Done& done) {
  if (!KeepsAccountNames(game)) return false;
  std::string holder;
  StoreStatus read = mStore->AccountHolding(game, name, &holder);
  if (read.ok()) {
    done(MessageReply(kHeldName),
         std::string("refused: ") + what + " under " + LogValue(name) + ", held by account " + LogValue(holder));
    return true;
  }
  if (read.failed()) {
    done(MessageReply(kNotStored), "storage error: cannot read who holds the name: " + read.why());
    return true;
  }
  return false;
}

std::string Service::HandleAndWait(const Fields& fields, const std::string& address, std::string* note) {
  std::mutex mutex;
  std::condition_variable answered;
  bool ready = false;
  std::string reply;
  Handle(fields, address, [&](const std::string& r, const std::string& n) {
    std::lock_guard<std::mutex> lock(mutex);
    reply = r;
    if (note != nullptr) *note = n;
    ready = true;
    answered.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  answered.wait(lock, [&] { return ready; });
  return reply;
}

std::string Service::Tables() {
  tw::XmlNode hiscore("hiscore");
  tw::XmlNode* tables = hiscore.AddChild("tables");
  for (const Category& c : kCategories) {
    tw::XmlNode* table = tables->AddChild("table");
    table->SetAttribute("table", c.id);
    table->SetAttribute("name", c.name);
  }
  return Reply(hiscore);
}

int64_t Service::WindowStart(const std::string& table) const { return CategoryStart(table, now()); }

ListCache::Key Service::ListKey(const std::string& game, const Fields& fields) {
  int limit = tw::ParseLenientInt(Field(fields, "numScores").c_str());
  if (limit <= 0 || limit > kMaxScores) limit = kMaxScores;
  ListCache::Key key;
  key.game = game;
  key.type = Field(fields, "type");
  key.since = WindowStart(Field(fields, "table"));
  key.limit = limit;
  return key;
}

std::shared_ptr<const std::string> Service::KeptList(const std::string& game, const Fields& fields,
                                                     std::string* version) {
  version->clear();
  // When the replies being sent have spent their memory, Get refuses the list.
  if (repliesBusy()) return nullptr;
  return mAccess->KeptList(ListKey(game, fields), Field(fields, "username"), version);
}

void Service::Get(const std::string& game, const Fields& fields, const Done& done) {
  if (repliesBusy()) return done(MessageReply(kNotRead), "refused: replies being sent use the memory budget");
  ListCache::Key key = ListKey(game, fields);
  std::string account = Field(fields, "username");
  std::vector<StoredScore> scores;
  std::string version;
  ListCache::Ticket ticket;
  // No mode of a longer name can have been stored.
  if (key.type.size() <= kMaxTypeLength) {
    StoreStatus read = mAccess->ReadList(key, &scores, &version, &ticket);
    if (!read.ok()) return done(MessageReply(kNotRead), "storage error: " + read.why());
  }

  size_t count = scores.size();
  std::vector<std::string> accounts;
  for (const StoredScore& s : scores) {
    if (!s.account.empty()) accounts.push_back(s.account);
  }
  bool marked = !account.empty() && std::find(accounts.begin(), accounts.end(), account) != accounts.end();
  std::string reply = ListReply(scores, account);
  scores.clear();
  scores.shrink_to_fit();
  // A reply that marks the asking account's rows is its alone; the others are the same for all.
  if (!marked && key.type.size() <= kMaxTypeLength) {
    mAccess->KeepList(key, ticket, std::make_shared<const std::string>(reply), std::move(accounts), version);
  }
  done(std::move(reply), "list of " + std::to_string(count));
}

void Service::Submit(const std::string& game, std::shared_ptr<Submission> s, const std::string& address,
                     const Done& done) {
  int64_t t = now();
  int64_t token = 0;
  if (!mAccess->Reserve(mSubmissions, mLimits.submissionsPerMinute, "submit " + address, t, &token)) {
    mThrottledSubmissions.fetch_add(1, std::memory_order_relaxed);
    return done(MessageReply(kTooManySubmissions), "refused: submission limit");
  }
  s->score.created = t;
  if (s->password.empty()) {
    // A name an account holds is its player's: without the password, it is refused, and with
    // it, so is the player of a banned account.
    if (RefusedAsHeld(game, s->score.name, "anonymous score", done)) return;
    return StoreScore(game, *s, done);
  }

  // The check is counted against the account and the address before the hash runs, so guesses
  // sent at once cannot all be checked before the first is counted.
  Attempts attempts;
  attempts.accountKey = "password " + AccountKey(game, s->score.name);
  attempts.addressKey = "password-from " + address;
  bool counted =
      mAccess->Reserve(mPasswordFailures, mLimits.passwordFailuresPerMinute, attempts.accountKey, t, &attempts.account);
  if (counted) {
    counted = mAccess->Reserve(mPasswordFailuresFromAddress, mLimits.passwordFailuresPerAddressPerMinute,
                               attempts.addressKey, t, &attempts.address);
    if (!counted) Release(attempts);
  }
  if (!counted) {
    mThrottledPasswordChecks.fetch_add(1, std::memory_order_relaxed);
    return done(MessageReply(kTooManyFailures), "refused: password attempts limited, account " + LogValue(s->score.name));
  }
  // A name a rename keeps for the account it was is that account's: its password is checked, and
  // the score goes under the name it has now.
  AccountRecord account;
  StoreStatus read = mStore->Account(game, s->score.name, &account);
  if (read.failed()) {
    Release(attempts);
    return done(MessageReply(kNotStored), "storage error: cannot read the account: " + read.why());
  }
  bool found = read.ok();
  bool queued;
  if (found) {
    std::string current = account.name, stored = account.hash;
    queued = mHasher->Hash(s->password, account.salt, account.iterations,
                           [this, game, current, stored, s, attempts, done](const std::string& hash) {
                             OnStore(done, kNotStored, [this, game, current, hash, stored, s, attempts, done] {
                               CheckPassword(game, current, hash, stored, s, attempts, done);
                             });
                           });
  } else {
    // A new account: nothing was guessed. It may not take a name another account holds in
    // another case, which would pass for that account on the boards.
    Release(attempts);
    if (RefusedAsHeld(game, s->score.name, "new account", done)) return;
    std::string newSalt(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(newSalt.data()), static_cast<int>(newSalt.size()));
    queued = mHasher->Hash(s->password, newSalt, passwordIterations, [this, game, newSalt, s, done](const std::string& hash) {
      OnStore(done, kNotStored, [this, game, newSalt, hash, s, done] { CreateAccount(game, newSalt, hash, s, done); });
    });
  }
  if (!queued) {
    if (found) Release(attempts);
    done(MessageReply(kBusy), "refused: password queue full");
  }
}

void Service::CheckPassword(const std::string& game, const std::string& account, const std::string& hash,
                            const std::string& stored, std::shared_ptr<Submission> s, const Attempts& attempts,
                            const Done& done) {
  if (hash.empty()) {
    Release(attempts);
    return done(MessageReply(kBusy), "refused: stopping before the password was checked");
  }
  if (hash.size() != stored.size() || CRYPTO_memcmp(hash.data(), stored.data(), hash.size()) != 0) {
    // The counts taken before the hash stay: they are this failure's.
    return done(MessageReply(kWrongPassword), "refused: wrong password for account " + LogValue(s->score.name));
  }
  Release(attempts);
  // Its ban, if it has one, is read under this name.
  s->score.account = account;
  s->score.name = account;
  StoreScore(game, *s, done);
}

void Service::CreateAccount(const std::string& game, const std::string& salt, const std::string& hash,
                            std::shared_ptr<Submission> s, const Done& done) {
  if (hash.empty()) return done(MessageReply(kBusy), "refused: stopping before the password was hashed");
  StoreStatus added = mStore->AddAccount(game, s->score.name, salt, hash, passwordIterations);
  if (added.ok()) {
    s->score.account = s->score.name;
    return StoreScore(game, *s, done);
  }
  // Another submission made the account while this one was hashing, or a rename now keeps the
  // name for the account it was; the next attempt checks the password against it.
  if (added.conflict()) return done(MessageReply(kBusy), "refused: account made meanwhile");
  done(MessageReply(kNotStored), "storage error: " + added.why());
}

void Service::StoreScore(const std::string& game, const Submission& s, const Done& done) {
  if (!s.score.account.empty()) {
    bool banned = false;
    StoreStatus read = mStore->Banned(game, s.score.account, &banned);
    if (!read.ok()) {
      return done(MessageReply(kNotStored), "storage error: cannot read whether the account is banned: " + read.why());
    }
    if (banned) return done(MessageReply(kBannedAccount), "refused: banned account " + LogValue(s.score.account));
  }
  mAccess->AddScore(GroupedScore(game, s.type, s.score, kMaxScores),
                    [this, done](ScoreGroups::End end, const GroupedScore& written) {
                      if (end == ScoreGroups::End::kLate) return done(MessageReply(kNotStored), LateNote());
                      if (end == ScoreGroups::End::kQueueFull) {
                        return done(MessageReply(kNotStored), "refused: store queue full");
                      }
                      AnswerStored(written, done);
                    });
}

void Service::AnswerStored(const GroupedScore& written, const Done& done) {
  const char* note = "stored";
  switch (written.result) {
    case AddResult::kStored:
      break;
    case AddResult::kAlreadyStored:
      note = "already stored";
      break;
    case AddResult::kConflict:
      return done(MessageReply(kOtherScore), "refused: GUID stored with another score");
    case AddResult::kRemoved:
      return done(MessageReply(kRemovedScore), "refused: GUID removed by a moderator");
    case AddResult::kError:
      return done(MessageReply(kNotStored), "storage error: " + written.status.why());
  }
  tw::XmlNode hiscore("hiscore");
  // The score is committed; a rank that cannot be read only leaves the rank out.
  if (written.rank > 0) hiscore.AddChild("score")->SetAttribute("rank", written.rank);
  done(Reply(hiscore), note);
}

}  // namespace hiscore
