// The PostgreSQL store's moderation: removals and their restoring, bans, renames and new
// passwords, each recorded as an action in the transaction of what it changes.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "postgres_store.h"

namespace hiscore {

using postgres::Attempt;
using postgres::Connection;
using postgres::Hex;
using postgres::kScoreColumns;
using postgres::Number;
using postgres::Result;
using postgres::ToUtf8;

namespace {

// Runs `body` inside a transaction on the connection: committed when it returns true, else
// rolled back (when the connection is given back). False with *failure set on a failure (or
// "not done" when `body` returned false and set none).
bool InTransaction(Connection& c, StoreStatus* failure, const std::function<bool()>& body) {
  if (c.db() == nullptr) {
    *failure = c.failure();
    return false;
  }
  *failure = StoreStatus::Done();
  Result begin(c, "BEGIN");
  if (!begin.ok()) {
    *failure = begin.Failure();
    return false;
  }
  if (!body()) {
    if (failure->ok()) *failure = StoreStatus::Unavailable("not done");
    return false;
  }
  Result commit(c, "COMMIT");
  if (!commit.ok()) *failure = commit.Failure();
  return commit.ok();
}

// Records a moderation action: its id, or -1 (*failure set). Every action is recorded in the
// transaction of what it changes, so the game's lists get a new version here.
int64_t Record(Connection& c, const std::string& game, const char* action, const std::string& subject,
               const std::string& reason, StoreStatus* failure) {
  Result record(c,
                "WITH bumped AS (INSERT INTO game_versions (game, n) VALUES ($2, 1) "
                "ON CONFLICT (game) DO UPDATE SET n = game_versions.n + 1) "
                "INSERT INTO moderation (at, game, action, subject, reason) VALUES ($1, $2, $3, $4, $5) RETURNING id",
                {Number(std::time(nullptr)), ToUtf8(game), action, ToUtf8(subject), ToUtf8(reason)});
  if (!record.ok() || record.rows() != 1) {
    *failure = record.Failure();
    return -1;
  }
  return record.Integer(0, 0);
}

// Records a removal action and moves the scores `condition` names ($3 its value, when given) to
// the record of removals under it, in one statement: how many, or -1 (*failure set).
int64_t RemoveAs(Connection& c, const std::string& game, const char* action, const std::string& subject,
                 const char* condition, const std::string* value, const std::string& reason, int64_t* id,
                 StoreStatus* failure) {
  *id = Record(c, game, action, subject, reason, failure);
  if (*id < 0) return -1;
  std::string sql = std::string("WITH gone AS (DELETE FROM scores WHERE game = $1 AND ") + condition +
                    " RETURNING *), kept AS (INSERT INTO removals (removed, reason, game, type, guid, name, account, "
                    "score, created, data, version, action) SELECT m.at, m.reason, g.game, g.type, g.guid, g.name, "
                    "g.account, g.score, g.created, g.data, g.version, m.id FROM gone AS g, moderation AS m "
                    "WHERE m.id = $2 RETURNING 1) "
                    "UPDATE moderation SET scores = (SELECT COUNT(*) FROM kept) WHERE id = $2 RETURNING scores";
  std::vector<std::string> params = {ToUtf8(game), Number(*id)};
  if (value != nullptr) params.push_back(ToUtf8(*value));
  Result moved(c, sql.c_str(), params);
  if (!moved.ok() || moved.rows() != 1) {
    *failure = moved.Failure();
    return -1;
  }
  return moved.Integer(0, 0);
}

}  // namespace

// None of the moderation writes is tried again on a new connection: one that committed before
// its connection died would be done twice, or say it found nothing to do.

StoreStatus PostgresStore::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                                  StoredScore* removed) {
  StoreStatus failure;
  int outcome = -1;
  Attempt(&mPool, false, [&](Connection& c) {
    bool done = InTransaction(c, &failure, [&] {
      int64_t id = 0;
      int64_t n = RemoveAs(c, game, "remove", guid, "guid = $3", &guid, reason, &id, &failure);
      if (n <= 0) {
        outcome = static_cast<int>(n);
        return false;  // nothing to remove: nothing recorded either
      }
      Result find(c, (std::string("SELECT ") + kScoreColumns + " FROM removals WHERE action = $1").c_str(), {Number(id)});
      if (!find.ok() || find.rows() != 1) {
        failure = find.Failure();
        return false;
      }
      *removed = find.Score(0);
      return true;
    });
    if (done) outcome = 1;
  });
  if (outcome == 0) return StoreStatus::NotFound();
  return outcome == 1 ? StoreStatus::Done() : failure;
}

StoreStatus PostgresStore::RemoveAccountScores(const std::string& game, const std::string& account,
                                               const std::string& reason, int64_t* removed, int64_t* action) {
  StoreStatus failure;
  int64_t n = -1;
  Attempt(&mPool, false, [&](Connection& c) {
    if (!InTransaction(c, &failure, [&] {
          n = RemoveAs(c, game, "remove-account", account, "account = $3", &account, reason, action, &failure);
          return n >= 0;
        })) {
      n = -1;
    }
  });
  if (n < 0) return failure;
  *removed = n;
  return StoreStatus::Done();
}

StoreStatus PostgresStore::ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                                       int64_t* removed, int64_t* action) {
  StoreStatus failure;
  int64_t n = -1;
  Attempt(&mPool, false, [&](Connection& c) {
    if (!InTransaction(c, &failure, [&] {
          n = RemoveAs(c, game, "reset", type != nullptr ? *type : "", type != nullptr ? "type = $3" : "true", type,
                       reason, action, &failure);
          return n >= 0;
        })) {
      n = -1;
    }
  });
  if (n < 0) return failure;
  *removed = n;
  return StoreStatus::Done();
}

StoreStatus PostgresStore::Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c,
                 "SELECT id, at, action, subject, reason, scores, undone FROM moderation WHERE game = $1 "
                 "AND action IN ('remove', 'remove-account', 'reset') ORDER BY id DESC LIMIT $2",
                 {ToUtf8(game), Number(limit)});
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    status = StoreStatus::Done();
    actions->clear();
    for (int i = 0; i < query.rows(); ++i) {
      actions->push_back({query.Integer(i, 0), query.Integer(i, 1), query.Text(i, 2), query.Text(i, 3),
                          query.Text(i, 4), query.Integer(i, 5), query.Integer(i, 6)});
    }
  });
  return status;
}

StoreStatus PostgresStore::Restore(const std::string& game, int64_t removal, const std::string& reason,
                                   int64_t* restored) {
  StoreStatus failure;
  int64_t n = -1;
  Attempt(&mPool, false, [&](Connection& c) {
    bool done = InTransaction(c, &failure, [&] {
      Result undo(c,
                  "UPDATE moderation SET undone = $1 WHERE id = $2 AND game = $3 AND undone = 0 "
                  "AND action IN ('remove', 'remove-account', 'reset') RETURNING id",
                  {Number(std::time(nullptr)), Number(removal), ToUtf8(game)});
      if (!undo.ok()) {
        failure = undo.Failure();
        return false;
      }
      if (undo.rows() == 0) {
        n = 0;
        return true;
      }
      // Back in the order they were stored, and out of the record of removals.
      Result back(c,
                  "WITH gone AS (DELETE FROM removals WHERE action = $1 RETURNING *) "
                  "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                  "SELECT game, type, guid, name, account, score, data, version, created FROM gone ORDER BY id "
                  "ON CONFLICT (game, guid) DO NOTHING",
                  {Number(removal)});
      if (!back.ok()) {
        failure = back.Failure();
        return false;
      }
      n = back.Affected();
      return Record(c, game, "restore", std::to_string(removal), reason, &failure) > 0;
    });
    if (!done) n = -1;
  });
  if (n < 0) return failure;
  // Nothing put back (no such removal, or restored before) answers as the removal not found.
  if (n == 0) return StoreStatus::NotFound();
  *restored = n;
  return StoreStatus::Done();
}

StoreStatus PostgresStore::SetBanned(const std::string& game, const std::string& account, bool banned,
                                     const std::string& reason) {
  StoreStatus failure;
  int result = -1;
  Attempt(&mPool, false, [&](Connection& c) {
    bool done = InTransaction(c, &failure, [&] {
      Result change(c,
                    banned ? "INSERT INTO bans (game, account, since, reason) VALUES ($1, $2, $3, $4) "
                             "ON CONFLICT (game, account) DO NOTHING RETURNING 1"
                           : "DELETE FROM bans WHERE game = $1 AND account = $2 RETURNING 1",
                    banned ? std::vector<std::string>{ToUtf8(game), ToUtf8(account), Number(std::time(nullptr)),
                                                      ToUtf8(reason)}
                           : std::vector<std::string>{ToUtf8(game), ToUtf8(account)});
      if (!change.ok()) {
        failure = change.Failure();
        return false;
      }
      result = change.rows() > 0 ? 1 : 0;
      return result == 0 || Record(c, game, banned ? "ban" : "unban", account, reason, &failure) > 0;
    });
    if (!done) result = -1;
  });
  if (result < 0) return failure;
  return result == 1 ? StoreStatus::Done() : StoreStatus::Conflict();
}

StoreStatus PostgresStore::RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                                         const std::string& reason) {
  StoreStatus failure;
  int result = -1;
  Attempt(&mPool, false, [&](Connection& c) {
    bool done = InTransaction(c, &failure, [&] {
      std::vector<std::string> params = {ToUtf8(game), ToUtf8(from), ToUtf8(to)};
      // The account's row is locked first, so two renames of it cannot both go ahead. The new
      // name is taken by an account (held_for '') or by a name kept for another account.
      Result found(c,
                   "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM accounts WHERE game = $1 AND name = $2 "
                   "AND held_for = '' FOR UPDATE) AS a), "
                   "(SELECT COUNT(*) FROM accounts WHERE game = $1 AND name = $3 AND held_for <> $2)",
                   params);
      if (!found.ok()) {
        failure = found.Failure();
        return false;
      }
      if (found.Integer(0, 0) == 0 || found.Integer(0, 1) > 0) {
        result = found.Integer(0, 0) == 0 ? 0 : 2;
        return true;
      }
      // In order: a name kept for the account and now taken again is its own once more; the
      // account and the names kept for it go to the new name; the old name is kept for it (no
      // password of its own: the account's is checked), under the accounts' key, so that a claim
      // of it waits for this transaction and then finds it taken; what was sent with the account
      // and what was removed of that, and its ban, follow.
      const char* const kRenames[] = {
          "DELETE FROM accounts WHERE game = $1 AND name = $3 AND held_for = $2",
          "UPDATE accounts SET name = $3 WHERE game = $1 AND name = $2 AND held_for = ''",
          "UPDATE accounts SET held_for = $3 WHERE game = $1 AND held_for = $2",
          "INSERT INTO accounts (game, name, salt, hash, iterations, held_for) VALUES ($1, $2, '', '', 0, $3)",
          "UPDATE scores SET account = $3, name = $3 WHERE game = $1 AND account = $2",
          "UPDATE removals SET account = $3, name = $3 WHERE game = $1 AND account = $2",
          "UPDATE bans SET account = $3 WHERE game = $1 AND account = $2"};
      for (const char* sql : kRenames) {
        Result rename(c, sql, params);
        if (!rename.ok()) {
          // A claim of the new name that committed meanwhile.
          failure = rename.Failure();
          return false;
        }
      }
      result = 1;
      return Record(c, game, "rename", from + " -> " + to, reason, &failure) > 0;
    });
    if (!done) result = -1;
  });
  if (result < 0) return failure;
  if (result == 0) return StoreStatus::NotFound();
  return result == 2 ? StoreStatus::Conflict() : StoreStatus::Done();
}

StoreStatus PostgresStore::SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                                       const std::string& hash, int iterations, const std::string& reason) {
  StoreStatus failure;
  int result = -1;
  Attempt(&mPool, false, [&](Connection& c) {
    bool done = InTransaction(c, &failure, [&] {
      Result change(c,
                    "UPDATE accounts SET salt = decode($3, 'hex'), hash = decode($4, 'hex'), iterations = $5 "
                    "WHERE game = $1 AND name = $2 AND held_for = '' RETURNING 1",
                    {ToUtf8(game), ToUtf8(account), Hex(salt), Hex(hash), Number(iterations)});
      if (!change.ok()) {
        failure = change.Failure();
        return false;
      }
      result = change.rows() > 0 ? 1 : 0;
      return result == 0 || Record(c, game, "set-password", account, reason, &failure) > 0;
    });
    if (!done) result = -1;
  });
  if (result < 0) return failure;
  return result == 1 ? StoreStatus::Done() : StoreStatus::NotFound();
}

}  // namespace hiscore
