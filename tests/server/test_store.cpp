/*
 * TestStore wraps a real Store so tests can assert on plain values instead of StoreStatus objects.
 * It owns the real store through mReal and hands StoreWrapper a raw pointer to it. Each overload
 * here calls the inherited status-returning call of the same name, which the header's using
 * declarations keep visible, then maps the status with one of two helpers. Done gives a bool and
 * the reason, and OneOrZero gives 1, 0 or -1. Score adds go through AddScores with a group of one
 * entry, so they take the same path as grouped adds.
 */
#include "test_store.h"

namespace hiscore {
namespace test {
namespace {

// True when done; else the reason in *error.
bool Done(const StoreStatus& status, std::string* error) {
  // The reason is copied only on failure and only when the caller gave somewhere to put it, so
  // callers may pass nullptr to get just the bool.
  if (!status.ok() && error != nullptr) *error = status.why();
  return status.ok();
}

// 1 done, 0 the given kind, -1 anything else (with the reason in *error).
int OneOrZero(const StoreStatus& status, StoreCode zero, std::string* error) {
  if (status.ok()) return 1;
  // Each caller picks which code counts as the expected "no" answer (kNotFound for lookups and
  // edits, kConflict for adds and bans). That code never fills *error; every other failure does
  // and yields -1.
  if (status.code() == zero) return 0;
  if (error != nullptr) *error = status.why();
  return -1;
}

}  // namespace

std::unique_ptr<TestStore> TestStore::Open(const std::string& where, std::string* why, bool* created,
                                           const StoreTimeouts& timeouts) {
  // The arguments pass through unchanged, so a failed open leaves *why exactly as Store::Open
  // wrote it.
  std::unique_ptr<Store> real = Store::Open(where, why, created, timeouts);
  if (real == nullptr) return nullptr;
  // The constructor gives the base the raw pointer before mReal takes ownership. Bases are
  // initialised before members, so real.get() is read before the move, and the store lives exactly
  // as long as this wrapper.
  return std::make_unique<TestStore>(std::move(real));
}

AddResult TestStore::AddScore(const std::string& game, const std::string& type, const StoredScore& score,
                              std::string* error) {
  int rank = 0;
  // A within of 0 is passed and the rank that comes back is dropped; only the AddResult matters
  // here.
  return AddRankedScore(game, type, score, 0, &rank, error);
}

AddResult TestStore::AddRankedScore(const std::string& game, const std::string& type, const StoredScore& score,
                                    int within, int* rank, std::string* error) {
  // AddScores fills rank, result and status into each entry of the vector, so a one-entry group
  // reads back as a single add.
  std::vector<GroupedScore> group{GroupedScore(game, type, score, within)};
  AddScores(&group);
  *rank = group[0].rank;
  // Only kError carries a reason; kStored and kAlreadyStored leave *error untouched.
  if (group[0].result == AddResult::kError) *error = group[0].status.why();
  return group[0].result;
}

bool TestStore::List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                     std::vector<StoredScore>* scores, std::string* error) {
  // The call without the trailing error argument resolves to the inherited status-returning List,
  // not back to this overload.
  return Done(List(game, type, since, offset, limit, scores), error);
}

bool TestStore::Scores(const std::string& game, const std::string& type, int64_t since, int limit,
                       std::vector<StoredScore>* scores, std::string* error) {
  // This is List from offset 0; the type is passed by address, so it is always filtered.
  return Done(List(game, &type, since, 0, limit, scores), error);
}

bool TestStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count,
                      std::string* error) {
  return Done(Count(game, type, since, count), error);
}

bool TestStore::Modes(const std::string& game, std::vector<std::string>* modes, std::string* error) {
  return Done(Modes(game, modes), error);
}

bool TestStore::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error) {
  return Done(ModeSizes(game, sizes), error);
}

int TestStore::RankOf(const std::string& game, const std::string& guid, int within) {
  int rank = 0;
  // A failed lookup gives -1, which callers compare against directly.
  return RankOf(game, guid, within, &rank).ok() ? rank : -1;
}

int64_t TestStore::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                           const std::string& account, int64_t within) {
  int64_t place = 0;
  return PlaceOf(game, type, since, account, within, &place).ok() ? place : -1;
}

int TestStore::Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
                       std::string* hash, int* iterations, std::string* error) {
  AccountRecord account;
  // A missing account maps to 0, and the out-parameters are written only when it was found; on 0
  // or -1 they keep what the caller had.
  int found = OneOrZero(Account(game, name, &account), StoreCode::kNotFound, error);
  if (found == 1) {
    *current = account.name;
    *salt = account.salt;
    *hash = account.hash;
    *iterations = account.iterations;
  }
  return found;
}

int TestStore::Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
                       std::string* hash, int* iterations) {
  // No error slot is given, so a failure's reason is dropped and only -1 reports it.
  return Account(game, name, current, salt, hash, iterations, nullptr);
}

int TestStore::Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash,
                       int* iterations) {
  std::string current;
  // The current name is read into a local and thrown away for callers that only need the
  // credentials.
  return Account(game, name, &current, salt, hash, iterations, nullptr);
}

AddResult TestStore::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                const std::string& hash, int iterations, std::string* error) {
  int added = OneOrZero(AddAccount(game, name, salt, hash, iterations), StoreCode::kConflict, error);
  // A kConflict from the store (the name is taken) becomes kAlreadyStored rather than an error.
  return added == 1 ? AddResult::kStored : added == 0 ? AddResult::kAlreadyStored : AddResult::kError;
}

int TestStore::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                      StoredScore* removed, std::string* error) {
  return OneOrZero(Remove(game, guid, reason, removed), StoreCode::kNotFound, error);
}

int64_t TestStore::RemoveAccountScores(const std::string& game, const std::string& account, const std::string& reason,
                                       int64_t* action, std::string* error) {
  int64_t removed = 0;
  // The count is read only when the store answered ok; *action is whatever the store wrote.
  return Done(RemoveAccountScores(game, account, reason, &removed, action), error) ? removed : -1;
}

int64_t TestStore::ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                               int64_t* action, std::string* error) {
  int64_t removed = 0;
  return Done(ResetScores(game, type, reason, &removed, action), error) ? removed : -1;
}

bool TestStore::Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions,
                         std::string* error) {
  return Done(Removals(game, limit, actions), error);
}

int64_t TestStore::Restore(const std::string& game, int64_t removal, const std::string& reason, std::string* error) {
  int64_t restored = 0;
  int done = OneOrZero(Restore(game, removal, reason, &restored), StoreCode::kNotFound, error);
  // For example, ok with 3 restored gives 3, kNotFound gives 0, and any other failure gives -1.
  return done == 1 ? restored : done;
}

int TestStore::SetBanned(const std::string& game, const std::string& account, bool banned, const std::string& reason,
                         std::string* error) {
  // kConflict means the account already had that banned state, which gives 0 and no reason.
  return OneOrZero(SetBanned(game, account, banned, reason), StoreCode::kConflict, error);
}

int TestStore::Banned(const std::string& game, const std::string& account, std::string* error) {
  bool banned = false;
  // A failed read gives -1 before the flag is looked at, so 0 always means "read and not banned".
  if (!Done(Banned(game, account, &banned), error)) return -1;
  return banned ? 1 : 0;
}

int TestStore::Banned(const std::string& game, const std::string& account) {
  std::string ignored;
  return Banned(game, account, &ignored);
}

int TestStore::RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                             const std::string& reason, std::string* error) {
  StoreStatus done = RenameAccount(game, from, to, reason);
  // The conflict is checked first because OneOrZero's "no" code here is kNotFound, so it would
  // otherwise turn a taken name into -1.
  if (done.conflict()) return 2;
  return OneOrZero(done, StoreCode::kNotFound, error);
}

int TestStore::SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                           const std::string& hash, int iterations, const std::string& reason, std::string* error) {
  return OneOrZero(SetPassword(game, account, salt, hash, iterations, reason), StoreCode::kNotFound, error);
}

int TestStore::Export(const std::string& game, const std::string* type, const ExportRow& row, std::string* error) {
  bool stopped = false;
  // The callback forwards row's answer as "keep going" and records when row asked to stop, so an
  // ok read can be told apart as finished (1) or stopped early (0).
  StoreStatus read = Export(game, type, [&](const StoredScore& s) {
    stopped = !row(s);
    return !stopped;
  });
  if (!Done(read, error)) return -1;
  return stopped ? 0 : 1;
}

int TestStore::SchemaVersion() {
  int version = -1;
  // The version starts at -1 and is returned only on ok, so any failure gives -1.
  return SchemaVersion(&version).ok() ? version : -1;
}

bool TestStore::CheckWrite(std::string* error) { return Done(CheckWrite(), error); }

bool TestStore::ListVersion(const std::string& game, const std::string& type, std::string* version,
                            std::string* error) {
  return Done(ListVersion(game, type, version), error);
}

bool TestStore::VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                                std::vector<StoredScore>* scores, std::string* version, std::string* error) {
  return Done(VersionedScores(game, type, since, limit, scores, version), error);
}

int64_t TestStore::ReserveEvent(const std::string& key, int perMinute, int64_t now, std::string* error) {
  int64_t id = 0;
  // The id the store wrote is returned on ok; a failed reservation gives -1.
  return Done(ReserveEvent(key, perMinute, now, &id), error) ? id : -1;
}

}  // namespace test
}  // namespace hiscore
