// The PostgreSQL store's accounts: finding the account a name is for, claiming a name, and
// whether an account is banned. (Renames and new passwords are moderation: postgres_moderation.)
#include <string>

#include "postgres_store.h"

namespace hiscore {

using postgres::Attempt;
using postgres::Connection;
using postgres::Hex;
using postgres::Number;
using postgres::Result;
using postgres::ToUtf8;
using postgres::Unhex;

StoreStatus PostgresStore::Account(const std::string& game, const std::string& name, AccountRecord* account) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    // The name's row, then the account it is: itself, or the one it is kept for.
    Result query(c,
                 "SELECT a.name, encode(a.salt, 'hex'), encode(a.hash, 'hex'), a.iterations FROM accounts AS n "
                 "JOIN accounts AS a ON a.game = n.game AND a.held_for = '' "
                 "AND a.name = CASE n.held_for WHEN '' THEN n.name ELSE n.held_for END "
                 "WHERE n.game = $1 AND n.name = $2",
                 {ToUtf8(game), ToUtf8(name)}, "account");
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    if (query.rows() == 0) {
      status = StoreStatus::NotFound();
      return;
    }
    account->name = query.Text(0, 0);
    account->salt = Unhex(query.Value(0, 1));
    account->hash = Unhex(query.Value(0, 2));
    account->iterations = static_cast<int>(query.Integer(0, 3));
    status = StoreStatus::Done();
  });
  return status;
}

StoreStatus PostgresStore::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                      const std::string& hash, int iterations) {
  StoreStatus status;
  // Tried again when the first connection was dead: a claim that did commit is then found made,
  // and the player is asked to send again, when the password is checked against it.
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    // The name is claimed by whichever insert commits first; the other gets no row back.
    Result insert(c,
                  "INSERT INTO accounts (game, name, salt, hash, iterations) "
                  "VALUES ($1, $2, decode($3, 'hex'), decode($4, 'hex'), $5) ON CONFLICT (game, name) DO NOTHING "
                  "RETURNING 1",
                  {ToUtf8(game), ToUtf8(name), Hex(salt), Hex(hash), Number(iterations)});
    if (!insert.ok()) {
      status = insert.Failure();
      return;
    }
    status = insert.rows() == 1 ? StoreStatus::Done() : StoreStatus::Conflict();
  });
  return status;
}

StoreStatus PostgresStore::Banned(const std::string& game, const std::string& account, bool* banned) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c, "SELECT 1 FROM bans WHERE game = $1 AND account = $2", {ToUtf8(game), ToUtf8(account)}, "banned");
    if (query.ok()) {
      status = StoreStatus::Done();
      *banned = query.rows() > 0;
    } else {
      status = query.Failure();
    }
  });
  return status;
}

}  // namespace hiscore
