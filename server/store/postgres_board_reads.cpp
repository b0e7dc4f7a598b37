// The PostgreSQL store's reads for the board: each player's best, and places and shared ranks in
// it.
#include <string>
#include <vector>

#include "postgres_store.h"

namespace hiscore {

using postgres::Connection;
using postgres::Number;
using postgres::Result;
using postgres::ToUtf8;

namespace {

// The rows of a mode's list from $3 (game $1, mode $2) that are in the view of each player's
// best: every anonymous score, and each account's score that none of its others beats (one
// probe of scores_by_player, stopped at the first better score).
const std::string kPlayerBestRows =
    " FROM scores AS s WHERE s.game = $1 AND s.type = $2 AND s.created >= $3 AND (s.account = '' OR NOT EXISTS "
    "(SELECT 1 FROM scores AS b WHERE b.game = $1 AND b.type = $2 AND b.account = s.account AND b.created >= $3 "
    "AND (b.score > s.score OR (b.score = s.score AND b.id < s.id))))";
const std::string kListRows = " FROM scores AS s WHERE s.game = $1 AND s.type = $2 AND s.created >= $3";

// The score columns, of the alias s, in the order Result::Score reads them.
std::string ScoreColumns() {
  std::string columns = postgres::kScoreColumns, prefixed = "s.";
  for (char c : columns) {
    prefixed += c;
    if (c == ' ' && prefixed.size() > 2 && prefixed[prefixed.size() - 2] == ',') prefixed += "s.";
  }
  return prefixed;
}

}  // namespace

StoreStatus PostgresStore::PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset,
                                       int limit, std::vector<StoredScore>* scores) {
  static const std::string sql =
      "SELECT " + ScoreColumns() + kPlayerBestRows + " ORDER BY s.score DESC, s.id ASC LIMIT $4 OFFSET $5";
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c, sql.c_str(), {ToUtf8(game), ToUtf8(type), Number(since), Number(limit), Number(offset)},
                 "player_bests");
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    scores->clear();
    for (int i = 0; i < query.rows(); ++i) scores->push_back(query.Score(i));
    status = StoreStatus::Done();
  });
  return status;
}

StoreStatus PostgresStore::PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                                         const std::string& account, int64_t within, int64_t* place) {
  *place = 0;
  if (account.empty()) return StoreStatus::Done();  // an anonymous score is no account's
  static const std::string sql =
      "SELECT COUNT(*) FROM (SELECT 1" + kPlayerBestRows +
      " AND (s.score > $4 OR (s.score = $4 AND s.id < $5)) ORDER BY s.score DESC, s.id LIMIT $6) AS ahead";
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result best(c,
                "SELECT score, id FROM scores WHERE game = $1 AND type = $2 AND account = $3 AND created >= $4 "
                "ORDER BY score DESC, id ASC LIMIT 1",
                {ToUtf8(game), ToUtf8(type), ToUtf8(account), Number(since)});
    if (!best.ok()) {
      status = best.Failure();
      return;
    }
    status = StoreStatus::Done();
    if (best.rows() == 0) return;
    Result ahead(c, sql.c_str(),
                 {ToUtf8(game), ToUtf8(type), Number(since), best.Value(0, 0), best.Value(0, 1), Number(within)});
    if (!ahead.ok()) {
      status = ahead.Failure();
      return;
    }
    int64_t found = 1 + ahead.Integer(0, 0);
    *place = found > within ? 0 : found;
  });
  return status;
}

StoreStatus PostgresStore::RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                                     int64_t score, int64_t within, int64_t* count) {
  static const std::string perPlayerSql =
      "SELECT COUNT(*) FROM (SELECT 1" + kPlayerBestRows + " AND s.score > $4::bigint ORDER BY s.score DESC LIMIT $5) AS above";
  static const std::string listSql =
      "SELECT COUNT(*) FROM (SELECT 1" + kListRows + " AND s.score > $4::bigint ORDER BY s.score DESC LIMIT $5) AS above";
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c, (perPlayer ? perPlayerSql : listSql).c_str(),
                 {ToUtf8(game), ToUtf8(type), Number(since), Number(score), Number(within)});
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    *count = query.Integer(0, 0);
    status = StoreStatus::Done();
  });
  return status;
}

}  // namespace hiscore
