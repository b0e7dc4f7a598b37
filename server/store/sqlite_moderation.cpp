// The SQLite store's moderation: removals and their restore, bans, renames and new passwords,
// each recorded in the same transaction as what it changes.
#include <ctime>
#include <string>
#include <vector>

#include "sqlite_connection.h"
#include "sqlite_rows.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {
namespace {

// Which scores a removal takes: the SQL after "WHERE game = ? AND", its one value bound second.
struct Which {
  const char* condition;
  const std::string* value;  // null: no value
};

// Records a moderation action; its id, or -1 (*error set).
int64_t Record(sqlite3* db, const std::string& game, const char* action, const std::string& subject,
               const std::string& reason, std::string* error) {
  Statement record(db, "INSERT INTO moderation (at, game, action, subject, reason) VALUES (?, ?, ?, ?, ?)");
  record.Bind(1, static_cast<int64_t>(std::time(nullptr))).Bind(2, game);
  record.Bind(3, std::string(action)).Bind(4, subject).Bind(5, reason);
  if (record.Step() != SQLITE_DONE) {
    *error = ErrorText(db);
    return -1;
  }
  return sqlite3_last_insert_rowid(db);
}

// Moves the scores `which` names to the record of removals under `action`: how many, or -1.
int64_t RemoveScores(sqlite3* db, const std::string& game, const Which& which, int64_t action, std::string* error) {
  std::string tail = std::string(" FROM scores WHERE game = ? AND ") + which.condition;
  Statement record(db, ("INSERT INTO removals (removed, reason, game, type, guid, name, account, score, created, data, "
                        "version, action) SELECT m.at, m.reason, s.game, s.type, s.guid, s.name, s.account, s.score, "
                        "s.created, s.data, s.version, m.id FROM moderation AS m, (SELECT *" + tail +
                        ") AS s WHERE m.id = ?").c_str());
  Statement erase(db, ("DELETE" + tail).c_str());
  for (Statement* statement : {&record, &erase}) {
    statement->Bind(1, game);
    if (which.value != nullptr) statement->Bind(2, *which.value);
  }
  record.Bind(which.value != nullptr ? 3 : 2, action);
  if (record.Step() != SQLITE_DONE) {
    *error = ErrorText(db);
    return -1;
  }
  int64_t removed = sqlite3_changes(db);
  Statement count(db, "UPDATE moderation SET scores = ? WHERE id = ?");
  count.Bind(1, removed).Bind(2, action);
  if (erase.Step() != SQLITE_DONE || count.Step() != SQLITE_DONE) {
    *error = ErrorText(db);
    return -1;
  }
  return removed;
}

// A removal action: recorded, then the scores moved. How many, or -1.
int64_t RemoveAs(sqlite3* db, const std::string& game, const char* action, const std::string& subject,
                 const Which& which, const std::string& reason, int64_t* id, std::string* error) {
  *id = Record(db, game, action, subject, reason, error);
  return *id < 0 ? -1 : RemoveScores(db, game, which, *id, error);
}

// A rename, in order: a name kept for the account and now taken again is its own once more; the
// account and the names kept for it go to the new name; the old name is kept for it (no password
// of its own: the account's is checked); what was sent with it and what was removed of that, and
// its ban, follow. ?1 the game, ?2 the old name, ?3 the new.
const char* const kRenames[] = {
    "DELETE FROM accounts WHERE game = ?1 AND name = ?3 AND held_for = ?2",
    "UPDATE accounts SET name = ?3, folded = fold_windows1252(?3) WHERE game = ?1 AND name = ?2 AND held_for = ''",
    "UPDATE accounts SET held_for = ?3 WHERE game = ?1 AND held_for = ?2",
    "INSERT INTO accounts (game, name, salt, hash, iterations, held_for, folded) "
    "VALUES (?1, ?2, x'', x'', 0, ?3, fold_windows1252(?2))",
    "UPDATE scores SET account = ?3, name = ?3 WHERE game = ?1 AND account = ?2",
    "UPDATE removals SET account = ?3, name = ?3 WHERE game = ?1 AND account = ?2",
    "UPDATE bans SET account = ?3 WHERE game = ?1 AND account = ?2"};

}  // namespace

StoreStatus SqliteStore::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                                StoredScore* removed) {
  bool none = false;
  StoreStatus status = Write([&](sqlite3* db, std::string* error) {
    int64_t id = 0;
    int64_t n = RemoveAs(db, game, "remove", guid, {"guid = ?", &guid}, reason, &id, error);
    if (n <= 0) {
      none = n == 0;
      return false;  // nothing to remove: nothing recorded either
    }
    Statement find(db, "SELECT name, account, score, data, version, guid, created, type FROM removals "
                       "WHERE action = ?");
    find.Bind(1, id);
    if (find.Step() != SQLITE_ROW) return false;
    *removed = ReadScore(find);
    return true;
  });
  return none ? StoreStatus::NotFound("no such score") : status;
}

StoreStatus SqliteStore::RemoveAccountScores(const std::string& game, const std::string& account,
                                             const std::string& reason, int64_t* removed, int64_t* action) {
  int64_t n = -1;
  StoreStatus status = Write([&](sqlite3* db, std::string* error) {
    n = RemoveAs(db, game, "remove-account", account, {"account = ?", &account}, reason, action, error);
    return n >= 0;
  });
  if (status.ok()) *removed = n;
  return status;
}

StoreStatus SqliteStore::ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                                     int64_t* removed, int64_t* action) {
  int64_t n = -1;
  StoreStatus status = Write([&](sqlite3* db, std::string* error) {
    Which which = type != nullptr ? Which{"type = ?", type} : Which{"1 = 1", nullptr};
    n = RemoveAs(db, game, "reset", type != nullptr ? *type : "", which, reason, action, error);
    return n >= 0;
  });
  if (status.ok()) *removed = n;
  return status;
}

StoreStatus SqliteStore::Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions) {
  Reader reader(this);
  Statement query(reader.db(), "SELECT id, at, action, subject, reason, scores, undone FROM moderation "
                               "WHERE game = ? AND action IN ('remove', 'remove-account', 'reset') "
                               "ORDER BY id DESC LIMIT ?");
  query.Bind(1, game).Bind(2, int64_t{limit});
  actions->clear();
  int status;
  while ((status = query.Step()) == SQLITE_ROW) {
    actions->push_back({query.Integer(0), query.Integer(1), query.Text(2), query.Text(3), query.Text(4),
                        query.Integer(5), query.Integer(6)});
  }
  return status == SQLITE_DONE ? StoreStatus::Done() : LastFailure(reader.db());
}

StoreStatus SqliteStore::Restore(const std::string& game, int64_t removal, const std::string& reason,
                                 int64_t* restored) {
  int64_t back = 0;
  StoreStatus status = Write([&](sqlite3* db, std::string* error) {
    Statement undo(db, "UPDATE moderation SET undone = ? WHERE id = ? AND game = ? AND undone = 0 "
                       "AND action IN ('remove', 'remove-account', 'reset')");
    undo.Bind(1, static_cast<int64_t>(std::time(nullptr))).Bind(2, removal).Bind(3, game);
    if (undo.Step() != SQLITE_DONE) return false;
    if (sqlite3_changes(db) == 0) return true;  // no such removal, or restored before
    // Back in the order they were stored; a GUID stored again since (none can be: a removed
    // GUID is refused) would keep the newer score.
    Statement insert(db, "INSERT OR IGNORE INTO scores (game, type, guid, name, account, score, data, version, created) "
                         "SELECT game, type, guid, name, account, score, data, version, created FROM removals "
                         "WHERE action = ? ORDER BY id");
    insert.Bind(1, removal);
    if (insert.Step() != SQLITE_DONE) return false;
    back = sqlite3_changes(db);
    Statement forget(db, "DELETE FROM removals WHERE action = ?");
    forget.Bind(1, removal);
    if (forget.Step() != SQLITE_DONE) return false;
    return Record(db, game, "restore", std::to_string(removal), reason, error) > 0;
  });
  if (!status.ok()) return status;
  if (back == 0) return StoreStatus::NotFound("no scores to restore: no such removal, or it was restored before");
  *restored = back;
  return status;
}

StoreStatus SqliteStore::SetBanned(const std::string& game, const std::string& account, bool banned,
                                   const std::string& reason) {
  bool changed = false;
  StoreStatus status = Write([&](sqlite3* db, std::string* error) {
    Statement change(db, banned ? "INSERT OR IGNORE INTO bans (game, account, since, reason) VALUES (?, ?, ?, ?)"
                                : "DELETE FROM bans WHERE game = ? AND account = ?");
    change.Bind(1, game).Bind(2, account);
    if (banned) change.Bind(3, static_cast<int64_t>(std::time(nullptr))).Bind(4, reason);
    if (change.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db) > 0;
    return !changed || Record(db, game, banned ? "ban" : "unban", account, reason, error) > 0;
  });
  if (!status.ok() || changed) return status;
  return StoreStatus::Conflict(banned ? "the account is banned already" : "the account is not banned");
}

StoreStatus SqliteStore::RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                                       const std::string& reason) {
  StoreStatus answer;
  StoreStatus status = Write([&](sqlite3* db, std::string* error) {
    // The new name's row, when it has one: an account's (held_for ''), or kept for an account.
    Statement taken(db, "SELECT (SELECT COUNT(*) FROM accounts WHERE game = ?1 AND name = ?2 AND held_for = ''), "
                        "(SELECT COUNT(*) FROM accounts WHERE game = ?1 AND name = ?3 AND held_for <> ?2)");
    taken.Bind(1, game).Bind(2, from).Bind(3, to);
    if (taken.Step() != SQLITE_ROW) return false;
    if (taken.Integer(0) == 0 || taken.Integer(1) > 0) {
      answer = taken.Integer(0) == 0 ? StoreStatus::NotFound("no such account")
                                     : StoreStatus::Conflict("the new name is taken");
      return true;
    }
    for (const char* sql : kRenames) {
      Statement rename(db, sql);
      rename.Bind(1, game).Bind(2, from).Bind(3, to);
      if (rename.Step() != SQLITE_DONE) return false;
    }
    return Record(db, game, "rename", from + " -> " + to, reason, error) > 0;
  });
  return status.ok() ? answer : status;
}

StoreStatus SqliteStore::SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                                     const std::string& hash, int iterations, const std::string& reason) {
  bool changed = false;
  StoreStatus status = Write([&](sqlite3* db, std::string* error) {
    Statement change(db, "UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE game = ? AND name = ? "
                         "AND held_for = ''");
    change.BindBlob(1, salt).BindBlob(2, hash).Bind(3, int64_t{iterations}).Bind(4, game).Bind(5, account);
    if (change.Step() != SQLITE_DONE) return false;
    changed = sqlite3_changes(db) > 0;
    return !changed || Record(db, game, "set-password", account, reason, error) > 0;
  });
  if (!status.ok() || changed) return status;
  return StoreStatus::NotFound("no such account");
}

}  // namespace hiscore
