// The PostgreSQL store's reads of scores: the lists and their versions, counts, modes, places,
// and the export. Reads are tried once more on a new connection when an idle one was found dead.
#include <string>
#include <vector>

#include "postgres_store.h"

namespace hiscore {

using postgres::Attempt;
using postgres::Connection;
using postgres::kScoreColumns;
using postgres::Number;
using postgres::Result;
using postgres::ToUtf8;

namespace {

// A list, read on a leased connection.
StoreStatus ReadList(Connection& c, const std::string& game, const std::string* type, int64_t since, int offset,
                     int limit, std::vector<StoredScore>* scores) {
  std::string sql = std::string("SELECT ") + kScoreColumns + " FROM scores WHERE game = $1 AND created >= $2" +
                    (type == nullptr ? "" : " AND type = $5") + " ORDER BY score DESC, id ASC LIMIT $3 OFFSET $4";
  std::vector<std::string> params = {ToUtf8(game), Number(since), Number(limit), Number(offset)};
  if (type != nullptr) params.push_back(ToUtf8(*type));
  Result query(c, sql.c_str(), params, type == nullptr ? "list_all" : "list_mode");
  if (!query.ok()) return query.Failure();
  scores->clear();
  for (int i = 0; i < query.rows(); ++i) scores->push_back(query.Score(i));
  return StoreStatus::Done();
}

// A mode's list version: its counts' sum, and the game's count, as one text.
// The counts, and the server they were read on (when it started): after a failover, a list
// kept from the old primary may hold a score whose commit no standby confirmed, and the new
// primary's counts may come to the same numbers with other scores. A list kept from one server is
// never taken as current on another.
const char kListVersion[] =
    "SELECT COALESCE((SELECT SUM(n) FROM list_versions WHERE game = $1 AND type = $2), 0) || ':' || "
    "COALESCE((SELECT n FROM game_versions WHERE game = $1), 0) || '@' || "
    "extract(epoch FROM pg_postmaster_start_time())";

// The scores ahead of one in its mode's list (higher, or equal and stored earlier), the count
// stopped at `within`: two range scans along the rank index, each in its order, so that each
// reads no more than `within` entries whatever the planner knows of the table. (One condition
// with OR cannot bound a scan of the index, and may read the mode's every score.)
std::string RankAhead(const std::string& game, const std::string& type, const std::string& score,
                      const std::string& id, const std::string& within) {
  std::string mode = "SELECT 1 FROM scores AS o WHERE o.game = " + game + " AND o.type = " + type;
  std::string order = " ORDER BY o.score DESC, o.id LIMIT " + within;
  return "((SELECT COUNT(*) FROM (" + mode + " AND o.score > " + score + order + ") AS higher) + (SELECT COUNT(*) FROM (" +
         mode + " AND o.score = " + score + " AND o.id < " + id + order + ") AS earlier))";
}

const std::string kRankOf = "SELECT " + RankAhead("$1", "s.type", "s.score", "s.id", "$3") +
                            " FROM scores AS s WHERE s.game = $1 AND s.guid = $2";

}  // namespace

StoreStatus PostgresStore::List(const std::string& game, const std::string* type, int64_t since, int offset,
                                int limit, std::vector<StoredScore>* scores) {
  StoreStatus status;
  Attempt(&mPool, true, [&](Connection& c) {
    status = c.db() == nullptr ? c.failure() : ReadList(c, game, type, since, offset, limit, scores);
  });
  return status;
}

StoreStatus PostgresStore::ListVersion(const std::string& game, const std::string& type, std::string* version) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c, kListVersion, {ToUtf8(game), ToUtf8(type)}, "list_version");
    if (!query.ok() || query.rows() != 1) {
      status = query.Failure();
      return;
    }
    status = StoreStatus::Done();
    *version = query.Value(0, 0);
  });
  return status;
}

StoreStatus PostgresStore::VersionedScores(const std::string& game, const std::string& type, int64_t since,
                                           int limit, std::vector<StoredScore>* scores, std::string* version) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    // The version first, then the list in a later snapshot on the same server: the list holds at
    // least every write the version counts.
    Result versions(c, kListVersion, {ToUtf8(game), ToUtf8(type)}, "list_version");
    if (!versions.ok() || versions.rows() != 1) {
      status = versions.Failure();
      return;
    }
    status = ReadList(c, game, &type, since, 0, limit, scores);
    if (status.ok()) *version = versions.Value(0, 0);
  });
  return status;
}

StoreStatus PostgresStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    std::vector<std::string> params = {ToUtf8(game), Number(since)};
    if (type != nullptr) params.push_back(ToUtf8(*type));
    Result query(c,
                 type == nullptr ? "SELECT COUNT(*) FROM scores WHERE game = $1 AND created >= $2"
                                 : "SELECT COUNT(*) FROM scores WHERE game = $1 AND created >= $2 AND type = $3",
                 params);
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    status = StoreStatus::Done();
    *count = query.Integer(0, 0);
  });
  return status;
}

StoreStatus PostgresStore::Modes(const std::string& game, std::vector<std::string>* modes) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c, "SELECT DISTINCT type FROM scores WHERE game = $1 ORDER BY type", {ToUtf8(game)});
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    status = StoreStatus::Done();
    modes->clear();
    for (int i = 0; i < query.rows(); ++i) modes->push_back(query.Text(i, 0));
  });
  return status;
}

StoreStatus PostgresStore::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) {
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result query(c,
                 "SELECT type, COUNT(*), COUNT(*) FILTER (WHERE account <> ''), MIN(created) FROM scores WHERE game = $1 "
                 "GROUP BY type ORDER BY type",
                 {ToUtf8(game)});
    if (!query.ok()) {
      status = query.Failure();
      return;
    }
    status = StoreStatus::Done();
    sizes->clear();
    for (int i = 0; i < query.rows(); ++i) sizes->push_back({query.Text(i, 0), query.Integer(i, 1), query.Integer(i, 2), query.Integer(i, 3)});
  });
  return status;
}

StoreStatus PostgresStore::RankOf(const std::string& game, const std::string& guid, int within, int* rank) {
  StoreStatus status;
  *rank = 0;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    // One statement, one round trip: the score's row, then the scores above it and the equal ones
    // stored earlier, the count stopped at `within`. No row: not stored.
    Result ahead(c, kRankOf.c_str(), {ToUtf8(game), guid, Number(within)}, "rank_of");
    if (!ahead.ok()) {
      status = ahead.Failure();
      return;
    }
    status = StoreStatus::Done();
    if (ahead.rows() == 0) return;
    int64_t place = 1 + ahead.Integer(0, 0);
    *rank = place > within ? 0 : static_cast<int>(place);
  });
  return status;
}

StoreStatus PostgresStore::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                                   const std::string& account, int64_t within, int64_t* place) {
  *place = 0;
  if (account.empty()) return StoreStatus::Done();  // an anonymous score is no account's
  StoreStatus status;
  AttemptLeased(&mPool, true, &status, [&](Connection& c) {
    Result best(c,
                "SELECT score, id FROM scores WHERE game = $1 AND account = $2 AND type = $3 AND created >= $4 "
                "ORDER BY score DESC, id ASC LIMIT 1",
                {ToUtf8(game), ToUtf8(account), ToUtf8(type), Number(since)});
    if (!best.ok()) {
      status = best.Failure();
      return;
    }
    status = StoreStatus::Done();
    if (best.rows() == 0) return;
    // The scores ahead of it in the list, the count stopped at `within`.
    Result ahead(c,
                 "SELECT COUNT(*) FROM (SELECT 1 FROM scores WHERE game = $1 AND type = $2 AND created >= $3 "
                 "AND (score > $4 OR (score = $4 AND id < $5)) LIMIT $6) AS ahead",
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

namespace {

// Hands `row` a mode's scores in the export's order, a page at a time, on a connection inside
// the export's transaction: false when `row` stopped it; a failure in *status.
bool ExportMode(Connection& c, const std::string& game, const std::string& mode, const Store::ExportRow& row,
                StoreStatus* status) {
  const int kPage = 2000;
  // The cursor: the last score, time and id read. A page takes the rest of the cursor's
  // score first, then the lower scores.
  bool started = false;
  std::string score, created, id;
  for (bool more = true; more;) {
    int read = 0;
    for (int part = started ? 0 : 1; part < 2 && read < kPage; ++part) {
      std::string sql = std::string("SELECT ") + kScoreColumns +
                        ", id FROM scores WHERE game = $1 AND type = $2 AND " +
                        (part == 0 ? "score = $4 AND (created, id) > ($5, $6) ORDER BY created, id LIMIT $3"
                                   : started ? "score < $4 ORDER BY score DESC, created, id LIMIT $3"
                                             : "true ORDER BY score DESC, created, id LIMIT $3");
      std::vector<std::string> params = {ToUtf8(game), mode, Number(kPage - read)};
      if (started) params.push_back(score);
      if (part == 0) params.insert(params.end(), {created, id});
      Result page(c, sql.c_str(), params);
      if (!page.ok()) {
        *status = page.Failure();
        return false;
      }
      for (int i = 0; i < page.rows(); ++i) {
        score = page.Value(i, 2);
        created = page.Value(i, 6);
        id = page.Value(i, 8);
        started = true;
        ++read;
        if (!row(page.Score(i))) return false;
      }
    }
    more = read == kPage;
  }
  return true;
}

}  // namespace

StoreStatus PostgresStore::Export(const std::string& game, const std::string* type, const ExportRow& row) {
  StoreStatus status;
  // Not tried again: rows handed on before the connection died would be handed on twice.
  AttemptLeased(&mPool, false, &status, [&](Connection& c) {
    // Every page of the export reads the snapshot its transaction's first statement took.
    Result begin(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!begin.ok()) {
      status = begin.Failure();
      return;
    }
    std::vector<std::string> modes;
    if (type != nullptr) {
      modes.push_back(ToUtf8(*type));
    } else {
      Result query(c, "SELECT DISTINCT type FROM scores WHERE game = $1 ORDER BY type", {ToUtf8(game)});
      if (!query.ok()) {
        status = query.Failure();
        return;
      }
      for (int i = 0; i < query.rows(); ++i) modes.push_back(query.Value(i, 0));
    }
    status = StoreStatus::Done();
    for (size_t m = 0; m < modes.size() && ExportMode(c, game, modes[m], row, &status);) ++m;
    Result end(c, "COMMIT");
  });
  return status;
}

}  // namespace hiscore
