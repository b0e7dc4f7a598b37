// The PostgreSQL store's reads of names compared without case: which account holds a name.
#include <string>

#include "base/windows1252.h"
#include "postgres_store.h"

namespace hiscore {

using postgres::Connection;
using postgres::Result;
using postgres::ToUtf8;

StoreStatus PostgresStore::AccountHolding(const std::string& game, const std::string& name, std::string* account) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    // One probe of accounts_by_folded; among names that fold alike (made before names were
    // compared without case, or in a game that does not compare them so), the very name asked
    // for, then an account's own name before one a rename keeps, then the first by name, in the
    // order of its bytes whatever the database's locale.
    Result query(c,
                 "SELECT CASE held_for WHEN '' THEN name ELSE held_for END FROM accounts "
                 "WHERE game = $1 AND folded = $2 ORDER BY name <> $3, held_for <> '', name COLLATE \"C\" LIMIT 1",
                 {ToUtf8(game), ToUtf8(FoldWindows1252Case(name)), ToUtf8(name)}, "account holding");
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    if (query.rows() == 0) {
      status = StoreStatus::NotFound("no account holds the name");
      return;
    }
    *account = query.Text(0, 0);
    status = StoreStatus::Done();
  });
  return status;
}

}  // namespace hiscore
