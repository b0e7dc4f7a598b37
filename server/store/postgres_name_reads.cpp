// The PostgreSQL store's reads of names compared without case: which account holds a name.
#include <string>
#include <utility>

#include "base/windows1252.h"
#include "postgres_store.h"

namespace hiscore {

using postgres::Connection;
using postgres::Number;
using postgres::Result;
using postgres::ToUtf8;

namespace postgres {

const std::pair<std::string, std::string>& Windows1252CaseTables() {
  static const std::pair<std::string, std::string> pairs = [] {
    std::string capitals, smalls;
    for (int b = 1; b < 256; ++b) {
      std::string one(1, static_cast<char>(b));
      std::string folded = FoldWindows1252Case(one);
      if (folded == one) continue;
      capitals += one;
      smalls += folded;
    }
    return std::make_pair(ToUtf8(capitals), ToUtf8(smalls));
  }();
  return pairs;
}

}  // namespace postgres

StoreStatus PostgresStore::AccountHolding(const std::string& game, const std::string& name, std::string* account) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c,
                 "SELECT CASE held_for WHEN '' THEN name ELSE held_for END FROM accounts "
                 "WHERE game = $1 AND char_length(name) = $2 AND translate(name, $3, $4) = $5 LIMIT 1",
                 {ToUtf8(game), Number(static_cast<int64_t>(name.size())), postgres::Windows1252CaseTables().first,
                  postgres::Windows1252CaseTables().second,
                  ToUtf8(FoldWindows1252Case(name))},
                 "account holding");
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
