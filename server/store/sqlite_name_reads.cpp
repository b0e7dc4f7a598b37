// The SQLite store's reads of names compared without case: which account holds a name.
#include <string>

#include "base/windows1252.h"
#include "sqlite_connection.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {

StoreStatus SqliteStore::AccountHolding(const std::string& game, const std::string& name, std::string* account) {
  Reader reader(this);
  // Probes of accounts_by_folded: the names folded alike, and any a program other than the store
  // wrote (without their folded form). Among several (made before names were compared without
  // case, or in a game that does not compare them so), the very name asked for, then an
  // account's own name before one a rename keeps, then the first by name.
  // (Two probes joined, not one OR, which SQLite answers with a walk of the game's accounts
  // unless ANALYZE has been run.)
  Statement query(reader.db(), "SELECT CASE held_for WHEN '' THEN name ELSE held_for END FROM ("
                               "SELECT name, held_for FROM accounts WHERE game = ?1 AND folded = ?2 UNION ALL "
                               "SELECT name, held_for FROM accounts WHERE game = ?1 AND folded IS NULL "
                               "AND fold_windows1252(name) = ?2) ORDER BY name <> ?3, held_for <> '', name LIMIT 1");
  query.Bind(1, game).Bind(2, FoldWindows1252Case(name)).Bind(3, name);
  int status = query.Step();
  if (status == SQLITE_DONE) return StoreStatus::NotFound("no account holds the name");
  if (status != SQLITE_ROW) return LastFailure(reader.db());
  *account = query.Text(0);
  return StoreStatus::Done();
}

}  // namespace hiscore
