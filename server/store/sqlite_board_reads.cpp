// The SQLite store's reads for the board: each player's best, and places and shared ranks in it.
#include <string>
#include <vector>

#include "sqlite_connection.h"
#include "sqlite_rows.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {
namespace {

// The rows of a mode's list from ?3 (game ?1, mode ?2) that are in the view of each player's
// best: every anonymous score, and each account's score that none of its others beats. The
// check is one probe of scores_by_player, which stops at the first better score it meets.
#define TW_PLAYER_BEST_ROWS                                                                              \
  "FROM scores AS s WHERE s.game = ?1 AND s.type = ?2 AND s.created >= ?3 AND (s.account = '' OR "     \
  "NOT EXISTS (SELECT 1 FROM scores AS b INDEXED BY scores_by_player WHERE b.game = ?1 AND b.type = ?2 " \
  "AND b.account = s.account AND b.created >= ?3 AND (b.score > s.score OR (b.score = s.score AND b.id < s.id))))"
#define TW_LIST_ROWS "FROM scores AS s WHERE s.game = ?1 AND s.type = ?2 AND s.created >= ?3"

}  // namespace

StoreStatus SqliteStore::PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset,
                                     int limit, std::vector<StoredScore>* scores) {
  Reader reader(this);
  scores->clear();
  // Walked best first along scores_by_rank: a page costs the rows before it and on it, each with
  // one probe, whatever the mode's size.
  Statement query(reader.db(), "SELECT s.name, s.account, s.score, s.data, s.version, s.guid, s.created, s.type "
                               TW_PLAYER_BEST_ROWS " ORDER BY s.score DESC, s.id ASC LIMIT ?4 OFFSET ?5");
  query.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{limit}).Bind(5, int64_t{offset});
  int status;
  while ((status = query.Step()) == SQLITE_ROW) scores->push_back(ReadScore(query));
  return status == SQLITE_DONE ? StoreStatus::Done() : LastFailure(reader.db());
}

StoreStatus SqliteStore::PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                                       const std::string& account, int64_t within, int64_t* place) {
  *place = 0;
  if (account.empty()) return StoreStatus::Done();  // an anonymous score is no account's
  Reader reader(this);
  Statement best(reader.db(), "SELECT score, id FROM scores INDEXED BY scores_by_player WHERE game = ? AND type = ? "
                              "AND account = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT 1");
  best.Bind(1, game).Bind(2, type).Bind(3, account).Bind(4, since);
  int status = best.Step();
  if (status == SQLITE_DONE) return StoreStatus::Done();
  if (status != SQLITE_ROW) return LastFailure(reader.db());
  Statement ahead(reader.db(), "SELECT COUNT(*) FROM (SELECT 1 " TW_PLAYER_BEST_ROWS
                               " AND (s.score > ?4 OR (s.score = ?4 AND s.id < ?5)) LIMIT ?6)");
  ahead.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, best.Integer(0)).Bind(5, best.Integer(1)).Bind(6, within);
  if (ahead.Step() != SQLITE_ROW) return LastFailure(reader.db());
  int64_t counted = 1 + ahead.Integer(0);
  *place = counted > within ? 0 : counted;
  return StoreStatus::Done();
}

StoreStatus SqliteStore::RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                                   int64_t score, int64_t within, int64_t* count) {
  Reader reader(this);
  Statement query(reader.db(), perPlayer ? "SELECT COUNT(*) FROM (SELECT 1 " TW_PLAYER_BEST_ROWS
                                           " AND s.score > ?4 LIMIT ?5)"
                                         : "SELECT COUNT(*) FROM (SELECT 1 " TW_LIST_ROWS " AND s.score > ?4 LIMIT ?5)");
  query.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, score).Bind(5, within);
  if (query.Step() != SQLITE_ROW) return LastFailure(reader.db());
  *count = query.Integer(0);
  return StoreStatus::Done();
}

}  // namespace hiscore
