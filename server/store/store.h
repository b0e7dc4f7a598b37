// The service's storage seam: scores, accounts and the record of removed scores, kept either in
// one SQLite file (the default) or in a PostgreSQL database that several service processes
// share. Every write either commits or reports why it did not, so a caller never takes a failed
// write for a stored score. Texts are stored as the bytes the game sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store_status.h"

namespace hiscore {

struct StoredScore {
  std::string name;
  std::string account;  // the account it was submitted with; "" when anonymous
  int32_t score = 0;
  std::string data;
  std::string version;
  std::string guid;
  int64_t created = 0;  // seconds since 1970, UTC
  std::string type;     // its game mode; filled by the reads that span modes
};

// What became of a score or an account handed to the store.
enum class AddResult {
  kStored,         // committed now
  kAlreadyStored,  // its GUID (or the account name) was stored before, the same; nothing changed
  kConflict,       // its GUID was stored before with another score; nothing changed
  kRemoved,        // its GUID was taken off the lists by a moderator; it is not stored again
  kError,          // not stored: the database could not be written (the status says why)
};

// A score handed to the store with others to be written together, and what became of it.
struct GroupedScore {
  GroupedScore() = default;
  GroupedScore(std::string g, std::string t, StoredScore s, int w)
      : game(std::move(g)), type(std::move(t)), score(std::move(s)), within(w) {}
  std::string game;
  std::string type;
  StoredScore score;
  int within = 0;
  // Filled in by the write (Store::AddScores).
  AddResult result = AddResult::kError;
  int rank = 0;
  StoreStatus status = StoreStatus::Unavailable("not written");
};

// How many scores a game mode holds, how many of them were sent with an account, and when its
// first was sent.
struct ModeSize {
  std::string mode;
  int64_t scores = 0;
  int64_t accountScores = 0;
  int64_t firstCreated = 0;
};

// One moderation action as the database records it.
struct ModerationAction {
  int64_t id = 0;
  int64_t at = 0;        // seconds since 1970, UTC
  std::string action;    // "remove", "remove-account", "reset", "ban", "unban", "rename", "set-password", "restore"
  std::string subject;   // what it acted on: a GUID, an account, a mode ("" for the whole game), ...
  std::string reason;
  int64_t scores = 0;    // the scores it took off the lists, still recorded as removed
  int64_t undone = 0;    // when a restore put them back; 0 while they stay removed
};

// The version of the tables a store of this build makes and reads. A database of an older
// version is moved forward at start; one of a newer version is refused.
const int kSchemaVersion = 9;

// How long the store may wait on its database, for the PostgreSQL store (the SQLite store's
// waits are bounded by the call's deadline and its lock wait alone).
struct StoreTimeouts {
  int connectSeconds = 5;        // to make a connection (libpq's connect_timeout, at least 2)
  int statementSeconds = 5;      // for one statement, on the server (statement_timeout)
  int keepaliveIdleSeconds = 30;  // TCP keepalives, so a connection to a vanished host is noticed
};

// How many store calls run at once: the service's store threads, and the connections the
// PostgreSQL store keeps. Four per core, at least eight: a call mostly waits (for the disk's
// commit, for the network), and calls waiting together share one commit.
int StoreConcurrency();

// What a store can do beyond the calls every store answers, read once by whoever builds on it.
struct StoreAbilities {
  // The limits on submissions and wrong passwords can be counted in the database
  // (ReserveEvent), so that they hold across the service processes that share it.
  bool sharesLimits = false;
  // The lists have a version that every write changing them changes, made by whichever process
  // sharing the database (ListVersion, VersionedScores): a list kept with its version is still
  // the database's for as long as ListVersion gives the same version.
  bool versionsLists = false;
};

// An account as the store keeps it.
struct AccountRecord {
  std::string name;  // its name now: the name asked for, but for a name a rename keeps
  std::string salt;
  std::string hash;
  int iterations = 0;
};

// Data access only: each call reads or writes the database once and says what became of it; what
// the service does with the answers (grouping, caching, limits, replicas) is built over it
// (StoreAccess). A call on a thread with a CallDeadline() ends by it, kPastDeadline.
class Store {
 public:
  // Opens the store that `where` names: a PostgreSQL connection URI ("postgresql://" or
  // "postgres://") or libpq "key=value" string gives the PostgreSQL store, a file path a SQLite
  // database (":memory:" a private one). Makes or moves forward the tables and proves the
  // database can be written. *created says whether the tables were made now. On failure returns
  // null and says why (never with a password in it).
  static std::unique_ptr<Store> Open(const std::string& where, std::string* why, bool* created = nullptr,
                                     const StoreTimeouts& timeouts = {});
  // A store for reads only on the PostgreSQL database `where` names (a standby, say): its tables
  // are neither made nor written, and it connects on its first call. Null with *why when `where`
  // is not a PostgreSQL address.
  static std::unique_ptr<Store> OpenForReads(const std::string& where, std::string* why,
                                             const StoreTimeouts& timeouts = {});
  // True when `where` names a PostgreSQL database (a URI, or a "key=value" string).
  static bool IsPostgres(const std::string& where);
  // False with the reason when `where` is neither a PostgreSQL address libpq can read nor a
  // plain path; the reason never holds the value itself.
  static bool Readable(const std::string& where, std::string* why);
  // `where` fit for a log line: for PostgreSQL, the user, hosts, ports and database only, however
  // the password was written.
  static std::string Describe(const std::string& where);

  virtual ~Store() = default;

  virtual StoreAbilities Abilities() const { return {}; }

  // ---- Scores ----

  // Stores each score of `group` once per game and GUID, and reads the place of each stored
  // (now or before) within its `within` (0 further down; 0 too when the place could not be
  // read, as the score is stored all the same). Sets each one's result, rank and status: kDone
  // with kStored or kAlreadyStored, kConflict with kConflict or kRemoved, a failure with kError.
  // A GUID may come twice. A score counts as stored only once its own commit is; a store writes
  // the group in as few commits as it can.
  virtual void AddScores(std::vector<GroupedScore>* group) = 0;
  // Best first (older first among equal scores), created at or after `since`, skipping `offset`,
  // at most `limit`, of the mode `type` (which may be empty, as a game may send no mode), or of
  // every mode of the game when `type` is null (each row then says its type).
  virtual StoreStatus List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                           std::vector<StoredScore>* scores) = 0;
  // How many scores List could give from offset 0 without a limit.
  virtual StoreStatus Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) = 0;
  // The game's modes that hold scores, by name.
  virtual StoreStatus Modes(const std::string& game, std::vector<std::string>* modes) = 0;
  // The size of each of the game's modes that holds scores, by name.
  virtual StoreStatus ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) = 0;
  // *rank: place of a stored score in its game mode's all-time list, from 1, when it is within
  // the first `within` places; 0 when it is further down or not stored.
  virtual StoreStatus RankOf(const std::string& game, const std::string& guid, int within, int* rank) = 0;
  // *place: place, from 1, of the best score an account sent in a mode's list of scores created
  // at or after `since` (the list List gives), when within the first `within` places; 0 when the
  // account has no score there or it is further down.
  virtual StoreStatus PlaceOf(const std::string& game, const std::string& type, int64_t since,
                              const std::string& account, int64_t within, int64_t* place) = 0;
  // Every score of the game, or of its mode `type` when that is not null, read in one consistent
  // snapshot (scores stored meanwhile are left out, none is read twice) by mode, then best first,
  // older first, and as stored; each page starts where the last ended, so the cost of a page does
  // not grow with the rows before it. `row` takes each score (with its type) and returns false to
  // stop; kDone whether all were read or `row` stopped it.
  using ExportRow = std::function<bool(const StoredScore&)>;
  virtual StoreStatus Export(const std::string& game, const std::string* type, const ExportRow& row) = 0;

  // ---- The board's reads ----
  // The board's default view of a mode's list from `since`: each account's best score (higher,
  // or equal and stored earlier), one row per account, and every score sent without one.

  // That view as List gives the list: best first, older first among equals.
  virtual StoreStatus PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset,
                                  int limit, std::vector<StoredScore>* scores) = 0;
  // *place: the place, from 1, of an account's row in that view, when within the first `within`;
  // 0 when it has none there or it is further down.
  virtual StoreStatus PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                                    const std::string& account, int64_t within, int64_t* place) = 0;
  // *count: the rows with a score higher than `score` in the mode's list (`perPlayer` false) or in
  // the view of each player's best (true), the count stopped at `within`: a shared rank is one
  // more than that.
  virtual StoreStatus RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                                int64_t score, int64_t within, int64_t* count) = 0;
  // AccountHolding for the board and the API ("Find me"): the same read, which a wrapper may
  // answer as it answers the lists beside it (RoutedStore: on the read database), where
  // AccountHolding itself checks a name before a write.
  virtual StoreStatus AccountHoldingForPages(const std::string& game, const std::string& name, std::string* account) {
    return AccountHolding(game, name, account);
  }

  // ---- Accounts ----

  // The account `name` is for: the account of that name, or the account a rename took the name
  // from, which keeps it. kNotFound when there is none.
  virtual StoreStatus Account(const std::string& game, const std::string& name, AccountRecord* account) = 0;
  // Adds an account; kConflict when someone claimed the name first, or a rename keeps it for the
  // account it was (nothing changed).
  virtual StoreStatus AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                 const std::string& hash, int iterations) = 0;
  // Whether the account is banned.
  virtual StoreStatus Banned(const std::string& game, const std::string& account, bool* banned) = 0;
  // The account that holds `name` compared without case (FoldWindows1252Case): the one whose own
  // name, or a name a rename keeps for it, folds to the same bytes. Of several (names made before
  // they were compared so, or in a game that does not compare them so): the one of that very
  // name, then one by its own name before one by a kept name, then the first by name. *account is
  // its name now; kNotFound when no account holds it.
  virtual StoreStatus AccountHolding(const std::string& game, const std::string& name, std::string* account) = 0;

  // ---- Moderation ----
  // Each action is recorded in the database with its time and `reason`, in the same transaction
  // as what it changes. The removals can be listed and restored.

  // Takes a score off every list (*removed then holds it); kNotFound when there is no such score.
  virtual StoreStatus Remove(const std::string& game, const std::string& guid, const std::string& reason,
                             StoredScore* removed) = 0;
  // Takes every score of an account off the lists: *removed says how many (0 or more), *action
  // the action's id.
  virtual StoreStatus RemoveAccountScores(const std::string& game, const std::string& account,
                                          const std::string& reason, int64_t* removed, int64_t* action) = 0;
  // Takes every score of a mode off the lists, or of the whole game when `type` is null.
  virtual StoreStatus ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                                  int64_t* removed, int64_t* action) = 0;
  // The actions that removed scores, newest first, at most `limit`.
  virtual StoreStatus Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions) = 0;
  // Puts back the scores a removal took off (*restored: how many); kNotFound when none were put
  // back: there is no such removal of the game, it was restored before, or it took no scores
  // (that one is marked restored all the same).
  virtual StoreStatus Restore(const std::string& game, int64_t removal, const std::string& reason,
                              int64_t* restored) = 0;
  // Bans an account (`banned` true) or lifts its ban; kConflict when it already was so.
  virtual StoreStatus SetBanned(const std::string& game, const std::string& account, bool banned,
                                const std::string& reason) = 0;
  // Gives an account, the scores sent with it and the record of those removed a new name, and
  // keeps the old name for it: no account can be made under it, and a password sent under it is
  // the renamed account's. kNotFound: no such account; kConflict: the new name is taken (an
  // account's, or kept for another). Renamed to a name kept for itself, the account has it back.
  virtual StoreStatus RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                                    const std::string& reason) = 0;
  // A new password hash for an account; kNotFound when there is no such account.
  virtual StoreStatus SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                                  const std::string& hash, int iterations, const std::string& reason) = 0;

  // ---- The database ----

  // The schema version of the open database.
  virtual StoreStatus SchemaVersion(int* version) = 0;
  // Whether a score could be written now: a small write committed as a score's is (on
  // PostgreSQL, confirmed by a synchronous standby when the server waits for one).
  virtual StoreStatus CheckWrite() = 0;

  // Where a database stands in its replication, for a read database's checks.
  struct ReplicationState {
    bool standby = false;   // it replays another server's changes (it is in recovery)
    uint64_t position = 0;  // how far its log goes, in bytes: replayed on a standby, written on a primary
    std::string identity;   // its database's identity, made with its tables and copied to its standbys
  };
  // kUnavailable when it cannot be read, or the store has no replication.
  virtual StoreStatus Replication(ReplicationState* state) {
    (void)state;
    return StoreStatus::Unavailable("this store has no replication");
  }
  // Closes the connections kept idle, so that the next call connects again (and a multi-host
  // address may choose another server).
  virtual void DropConnections() {}

  // ---- What only some stores do (StoreAbilities) ----

  // Counts one event for `key` at `now` (seconds) when it has had fewer than `perMinute` in the
  // minute before: *id the event's id (> 0); 0 when the key is at its limit.
  virtual StoreStatus ReserveEvent(const std::string& key, int perMinute, int64_t now, int64_t* id) {
    (void)key, (void)perMinute, (void)now, (void)id;
    return StoreStatus::Unavailable("this store keeps no limits");
  }
  // Takes back an event ReserveEvent counted.
  virtual void ReleaseEvent(int64_t id) { (void)id; }
  // The version of the lists of a game's mode.
  virtual StoreStatus ListVersion(const std::string& game, const std::string& type, std::string* version) {
    (void)game, (void)type, (void)version;
    return StoreStatus::Unavailable("this store keeps no list versions");
  }
  // List of a mode from the top, with the version of the mode's lists read before it on the
  // same database, so that the list is never older than the version it is kept under. *version
  // is empty when the store keeps no versions.
  virtual StoreStatus VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                                      std::vector<StoredScore>* scores, std::string* version) {
    version->clear();
    return List(game, &type, since, 0, limit, scores);
  }
};

}  // namespace hiscore
