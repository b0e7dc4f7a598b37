// The SQLite store's accounts: reading one (by its name or a name kept for it), adding one, and
// whether it is banned.
#include <mutex>
#include <string>

#include "sqlite_connection.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {

StoreStatus SqliteStore::Account(const std::string& game, const std::string& name, AccountRecord* account) {
  Reader reader(this);
  // The name's row, then the account it is: itself, or the one it is kept for.
  Statement query(reader.db(), "SELECT a.name, a.salt, a.hash, a.iterations FROM accounts AS n JOIN accounts AS a "
                               "ON a.game = n.game AND a.held_for = '' "
                               "AND a.name = CASE n.held_for WHEN '' THEN n.name ELSE n.held_for END "
                               "WHERE n.game = ? AND n.name = ?");
  // Only the first row is read: at most one live row matches, the one named by the held name or
  // the name itself.
  query.Bind(1, game).Bind(2, name);
  int status = query.Step();
  // SQLITE_DONE with no row means the name is absent, or it is kept for a name whose own row is
  // not live (held_for set); both answer NotFound rather than a store failure.
  if (status == SQLITE_DONE) return StoreStatus::NotFound("no such account");
  if (status != SQLITE_ROW) return LastFailure(reader.db());
  // The joined row's name: a lookup by a kept name reports the account it is kept for, so the
  // caller learns the current name.
  account->name = query.Text(0);
  account->salt = query.Blob(1);
  account->hash = query.Blob(2);
  account->iterations = static_cast<int>(query.Integer(3));
  return StoreStatus::Done();
}

StoreStatus SqliteStore::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                    const std::string& hash, int iterations) {
  // mWriter is one connection shared by every writer; the mutex keeps its statements from
  // interleaving.
  std::lock_guard<std::mutex> lock(mWriterMutex);
  Statement insert(mWriter, "INSERT INTO accounts (game, name, salt, hash, iterations, folded) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, fold_windows1252(?2))");
  // ?2 appears twice in the SQL, so the folded column is computed from the very text bound as the
  // name.
  insert.Bind(1, game).Bind(2, name).BindBlob(3, salt).BindBlob(4, hash).Bind(5, int64_t{iterations});
  int status = insert.Step();
  if (status == SQLITE_DONE) return StoreStatus::Done();
  // A primary-key or unique clash is the taken name, answered as a conflict; any other failure,
  // other constraints included, goes to LastFailure.
  if (status == SQLITE_CONSTRAINT_PRIMARYKEY || status == SQLITE_CONSTRAINT_UNIQUE) {
    return StoreStatus::Conflict("the name is taken");
  }
  return LastFailure(mWriter);
}

StoreStatus SqliteStore::Banned(const std::string& game, const std::string& account, bool* banned) {
  Reader reader(this);
  Statement query(reader.db(), "SELECT 1 FROM bans WHERE game = ? AND account = ?");
  query.Bind(1, game).Bind(2, account);
  int status = query.Step();
  // On failure *banned is left untouched.
  if (status != SQLITE_ROW && status != SQLITE_DONE) return LastFailure(reader.db());
  *banned = status == SQLITE_ROW;
  return StoreStatus::Done();
}

}  // namespace hiscore
