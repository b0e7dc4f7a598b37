// The SQLite store's reads of names compared without case: which account holds a name.
#include <string>

#include "base/windows1252.h"
#include "sqlite_connection.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {

StoreStatus SqliteStore::AccountHolding(const std::string& game, const std::string& name, std::string* account) {
  // SQLite folds the case of ASCII only, so the names are folded here. Folding keeps a name's
  // length in bytes, so only the names of that length are read.
  std::string folded = FoldWindows1252Case(name);
  Reader reader(this);
  Statement query(reader.db(), "SELECT name, held_for FROM accounts WHERE game = ? AND length(CAST(name AS BLOB)) = ?");
  query.Bind(1, game).Bind(2, static_cast<int64_t>(name.size()));
  int status;
  while ((status = query.Step()) == SQLITE_ROW) {
    std::string candidate = query.Text(0);
    if (FoldWindows1252Case(candidate) != folded) continue;
    std::string heldFor = query.Text(1);
    *account = heldFor.empty() ? candidate : heldFor;
    return StoreStatus::Done();
  }
  if (status != SQLITE_DONE) return LastFailure(reader.db());
  return StoreStatus::NotFound("no account holds the name");
}

}  // namespace hiscore
