// The SQLite store's reads of scores: the lists, their sizes and modes, and the places in them.
#include <string>
#include <vector>

#include "sqlite_connection.h"
#include "sqlite_rows.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {
namespace {

// Beyond this many scores in a time window, a list walks the mode's scores best first and skips
// those outside the window; below it, it takes the window's scores by time and sorts them. The
// walk is short when the window holds many scores and the sort is short when it holds few.
const int kWindowSortLimit = 20000;

// Every row of `query` read as a score into *scores.
StoreStatus ReadScores(sqlite3* db, Statement& query, std::vector<StoredScore>* scores) {
  int status;
  while ((status = query.Step()) == SQLITE_ROW) scores->push_back(ReadScore(query));
  return status == SQLITE_DONE ? StoreStatus::Done() : LastFailure(db);
}

// RankOf on the connection `db`.
StoreStatus RankOn(sqlite3* db, const std::string& game, const std::string& guid, int within, int* rank) {
  *rank = 0;
  Statement find(db, "SELECT type, score, id FROM scores WHERE game = ? AND guid = ?");
  find.Bind(1, game).Bind(2, guid);
  int status = find.Step();
  if (status == SQLITE_DONE) return StoreStatus::Done();
  if (status != SQLITE_ROW) return LastFailure(db);
  std::string type = find.Text(0);
  int64_t score = find.Integer(1), id = find.Integer(2);
  // Two range counts on the mode's index, each stopped at `within`: the scores above, and the
  // equal ones stored earlier.
  Statement above(db, "SELECT COUNT(*) FROM (SELECT 1 FROM scores WHERE game = ? AND type = ? AND score > ? LIMIT ?)");
  above.Bind(1, game).Bind(2, type).Bind(3, score).Bind(4, int64_t{within});
  if (above.Step() != SQLITE_ROW) return LastFailure(db);
  int64_t place = 1 + above.Integer(0);
  if (place > within) return StoreStatus::Done();
  Statement equal(db,
                  "SELECT COUNT(*) FROM (SELECT 1 FROM scores WHERE game = ? AND type = ? AND score = ? AND id < ? "
                  "LIMIT ?)");
  equal.Bind(1, game).Bind(2, type).Bind(3, score).Bind(4, id).Bind(5, int64_t{within});
  if (equal.Step() != SQLITE_ROW) return LastFailure(db);
  place += equal.Integer(0);
  *rank = place > within ? 0 : static_cast<int>(place);
  return StoreStatus::Done();
}

}  // namespace

StoreStatus SqliteStore::List(const std::string& game, const std::string* mode, int64_t since, int offset, int limit,
                              std::vector<StoredScore>* scores) {
  Reader reader(this);
  scores->clear();
  if (mode == nullptr) {
    Statement query(reader.db(),
                    "SELECT name, account, score, data, version, guid, created, type FROM scores "
                    "WHERE game = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT ? OFFSET ?");
    query.Bind(1, game).Bind(2, since).Bind(3, int64_t{limit}).Bind(4, int64_t{offset});
    return ReadScores(reader.db(), query, scores);
  }
  const std::string& type = *mode;
  bool byTime = false;
  if (since > 0) {
    Statement count(reader.db(),
                    "SELECT COUNT(*) FROM (SELECT 1 FROM scores INDEXED BY scores_by_day "
                    "WHERE game = ? AND type = ? AND created >= ? LIMIT ?)");
    count.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{kWindowSortLimit});
    if (count.Step() != SQLITE_ROW) return LastFailure(reader.db());
    byTime = count.Integer(0) < kWindowSortLimit;
  }
  Statement query(reader.db(), byTime ? "SELECT name, account, score, data, version, guid, created, type FROM scores "
                                        "WHERE id IN (SELECT id FROM scores INDEXED BY scores_by_day "
                                        "WHERE game = ? AND type = ? AND created >= ? ORDER BY score DESC, id ASC "
                                        "LIMIT ? OFFSET ?) ORDER BY score DESC, id ASC"
                                      : "SELECT name, account, score, data, version, guid, created, type FROM scores "
                                        "WHERE id IN (SELECT id FROM scores INDEXED BY scores_by_rank "
                                        "WHERE game = ? AND type = ? AND created >= ? ORDER BY score DESC, id ASC "
                                        "LIMIT ? OFFSET ?) ORDER BY score DESC, id ASC");
  query.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, int64_t{limit}).Bind(5, int64_t{offset});
  return ReadScores(reader.db(), query, scores);
}

StoreStatus SqliteStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) {
  Reader reader(this);
  Statement query(reader.db(), type == nullptr ? "SELECT COUNT(*) FROM scores WHERE game = ? AND created >= ?"
                                            : "SELECT COUNT(*) FROM scores WHERE game = ? AND created >= ? AND type = ?");
  query.Bind(1, game).Bind(2, since);
  if (type != nullptr) query.Bind(3, *type);
  if (query.Step() != SQLITE_ROW) return LastFailure(reader.db());
  *count = query.Integer(0);
  return StoreStatus::Done();
}

StoreStatus SqliteStore::Modes(const std::string& game, std::vector<std::string>* modes) {
  Reader reader(this);
  // A skip along the rank index: one step per mode, however many scores each holds.
  Statement query(reader.db(), "SELECT DISTINCT type FROM scores WHERE game = ? ORDER BY type");
  query.Bind(1, game);
  modes->clear();
  int status;
  while ((status = query.Step()) == SQLITE_ROW) modes->push_back(query.Text(0));
  return status == SQLITE_DONE ? StoreStatus::Done() : LastFailure(reader.db());
}

StoreStatus SqliteStore::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) {
  Reader reader(this);
  sizes->clear();
  // Both counts walk an index that covers them, never the rows.
  Statement all(reader.db(), "SELECT type, COUNT(*), MIN(created) FROM scores INDEXED BY scores_by_rank "
                             "WHERE game = ? GROUP BY type ORDER BY type");
  all.Bind(1, game);
  int status;
  while ((status = all.Step()) == SQLITE_ROW) sizes->push_back({all.Text(0), all.Integer(1), 0, all.Integer(2)});
  if (status == SQLITE_DONE) {
    Statement accounts(reader.db(), "SELECT type, COUNT(*) FROM scores INDEXED BY scores_by_account "
                                    "WHERE game = ? AND account > '' GROUP BY type");
    accounts.Bind(1, game);
    while ((status = accounts.Step()) == SQLITE_ROW) {
      for (ModeSize& size : *sizes) {
        if (size.mode == accounts.Text(0)) size.accountScores = accounts.Integer(1);
      }
    }
  }
  return status == SQLITE_DONE ? StoreStatus::Done() : LastFailure(reader.db());
}

StoreStatus SqliteStore::RankOf(const std::string& game, const std::string& guid, int within, int* rank) {
  Reader reader(this);
  return RankOn(reader.db(), game, guid, within, rank);
}

void SqliteStore::ReadRanks(std::vector<GroupedScore>* group) {
  bool stored = false;
  for (GroupedScore& g : *group) {
    g.rank = 0;
    stored = stored || g.result == AddResult::kStored || g.result == AddResult::kAlreadyStored;
  }
  if (!stored) return;
  Reader reader(this);  // one lease for the group's reads
  for (GroupedScore& g : *group) {
    if (g.result != AddResult::kStored && g.result != AddResult::kAlreadyStored) continue;
    // Stored all the same when its place cannot be read: it is answered without one.
    int rank = 0;
    if (RankOn(reader.db(), g.game, g.score.guid, g.within, &rank).ok()) g.rank = rank;
  }
}

StoreStatus SqliteStore::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                                 const std::string& account, int64_t within, int64_t* place) {
  *place = 0;
  if (account.empty()) return StoreStatus::Done();  // an anonymous score is no account's
  Reader reader(this);
  Statement best(reader.db(), "SELECT score, id FROM scores INDEXED BY scores_by_account WHERE game = ? AND account = ? "
                              "AND type = ? AND created >= ? ORDER BY score DESC, id ASC LIMIT 1");
  best.Bind(1, game).Bind(2, account).Bind(3, type).Bind(4, since);
  int status = best.Step();
  if (status == SQLITE_DONE) return StoreStatus::Done();
  if (status != SQLITE_ROW) return LastFailure(reader.db());
  // The scores ahead of it in the list, the count stopped at `within`.
  Statement ahead(reader.db(), "SELECT COUNT(*) FROM (SELECT 1 FROM scores INDEXED BY scores_by_rank "
                               "WHERE game = ? AND type = ? AND created >= ? AND (score > ? OR (score = ? AND id < ?)) "
                               "LIMIT ?)");
  ahead.Bind(1, game).Bind(2, type).Bind(3, since).Bind(4, best.Integer(0)).Bind(5, best.Integer(0));
  ahead.Bind(6, best.Integer(1)).Bind(7, within);
  if (ahead.Step() != SQLITE_ROW) return LastFailure(reader.db());
  int64_t counted = 1 + ahead.Integer(0);
  *place = counted > within ? 0 : counted;
  return StoreStatus::Done();
}

}  // namespace hiscore
