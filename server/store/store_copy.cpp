// The copy from SQLite to PostgreSQL: the source read in one read transaction, the target written
// in one transaction (COPY for every table), so that a copy cut short at any point, even by
// SIGKILL, commits nothing and can simply be run again.
//
// Ids: the target's own sequences give the copied rows their ids, in the source's order, so that
// equal scores keep their order (the older first) and whatever the target holds of other games
// keeps its ids. Only moderation ids are referred to (a removal's action, a restore's subject);
// they are taken from the sequence beforehand and the references mapped. On a new database the
// moderation ids, which operators see ("removals", "restore --id"), stay what they were.
#include "store_copy.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "postgres_batch.h"
#include "postgres_connection.h"
#include "postgres_copy_in.h"
#include "sqlite_connection.h"
#include "sqlite_statements.h"
#include "store.h"

namespace hiscore {

using postgres::CopyIn;
using postgres::Result;
using postgres::ToUtf8;

namespace {

// Serialises copies into one database: a second copy of the same games waits for the first and
// then finds them there (an arbitrary, fixed key, beside the schema's).
const char kCopyLock[] = "SELECT pg_advisory_xact_lock(7405390121)";

const char* const kTables[] = {"scores", "accounts", "bans", "removals", "moderation"};

// The SQLite file, read-only, in one read transaction for as long as it is open.
class Source {
 public:
  ~Source() { Close(); }
  bool Open(const std::string& path, std::string* why) {
    mDb = OpenConnection(path, SQLITE_OPEN_READONLY, 10000, why);
    return mDb != nullptr;
  }
  void Close() {
    if (mDb == nullptr) return;
    sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    CloseConnection(mDb);
    mDb = nullptr;
  }
  sqlite3* db() const { return mDb; }

 private:
  sqlite3* mDb = nullptr;
};

// The target connection: blocking, with no statement timeout (a table of millions of rows takes
// a while), closed when it goes.
struct Target {
  ~Target() {
    if (db != nullptr) postgres::Close(db);
  }
  PGconn* db = nullptr;
};

// The source's schema version: 0 when it records none (the first service's tables), -1 when it
// holds no service tables at all.
int SourceVersion(sqlite3* db) {
  Statement tables(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('scores', 'service')");
  if (tables.Step() != SQLITE_ROW || tables.Integer(0) == 0) return -1;
  Statement version(db, "SELECT value FROM service WHERE key = 'schema'");
  return version.Step() == SQLITE_ROW ? std::atoi(version.Text(0).c_str()) : 0;
}

// Every game the source holds anything of, in order.
bool SourceGames(sqlite3* db, std::vector<std::string>* games, std::string* why) {
  std::string sql = "SELECT game FROM scores";
  for (const char* table : kTables) sql += std::string(" UNION SELECT game FROM ") + table;
  Statement query(db, (sql + " ORDER BY 1").c_str());
  int status;
  while ((status = query.Step()) == SQLITE_ROW) games->push_back(query.Text(0));
  if (status != SQLITE_DONE) *why = ErrorText(db);
  return status == SQLITE_DONE;
}

// The count of each table of each game (and of each mode, for scores), keyed (table, game, mode).
using Counts = std::map<std::tuple<std::string, std::string, std::string>, int64_t>;

std::string CountSql(const std::string& filter) {
  std::string sql = "SELECT 'scores', game, type, COUNT(*) FROM scores" + filter + " GROUP BY game, type";
  for (const char* table : kTables) {
    if (std::string(table) == "scores") continue;
    sql += std::string(" UNION ALL SELECT '") + table + "', game, '', COUNT(*) FROM " + table + filter + " GROUP BY game";
  }
  return sql;
}

bool SourceCounts(sqlite3* db, Counts* counts, std::string* why) {
  Statement query(db, CountSql("").c_str());
  int status;
  while ((status = query.Step()) == SQLITE_ROW) {
    (*counts)[{query.Text(0), query.Text(1), query.Text(2)}] = query.Integer(3);
  }
  if (status != SQLITE_DONE) *why = ErrorText(db);
  return status == SQLITE_DONE;
}

bool TargetCounts(PGconn* db, const std::string& games, Counts* counts, std::string* why) {
  Result query(db, CountSql(" WHERE game = ANY($1::text[])").c_str(), {games});
  if (!query.ok()) {
    *why = query.Error();
    return false;
  }
  for (int row = 0; row < query.rows(); ++row) {
    (*counts)[{query.Value(row, 0), query.Text(row, 1), query.Text(row, 2)}] = query.Integer(row, 3);
  }
  return true;
}

bool Run(PGconn* db, const char* sql, std::string* why, const std::vector<std::string>& params = {}) {
  Result result(db, sql, params);
  if (!result.ok()) *why = result.Error();
  return result.ok();
}

// The games of `games` the target holds rows of already, in any table.
bool TakenGames(PGconn* db, const std::string& games, std::vector<std::string>* taken, std::string* why) {
  std::string sql;
  for (const char* table : kTables) {
    sql += std::string(sql.empty() ? "" : " UNION ") + "SELECT game FROM " + table + " WHERE game = ANY($1::text[])";
  }
  Result query(db, (sql + " ORDER BY 1").c_str(), {games});
  if (!query.ok()) {
    *why = query.Error();
    return false;
  }
  for (int row = 0; row < query.rows(); ++row) taken->push_back(query.Text(row, 0));
  return true;
}

// Streams the rows of `select` on the source into `copy` on the target, `put` filling each row
// (the statement on the source's row): the rows written, or -1 with *why.
template <typename Put>
int64_t Stream(sqlite3* source, const char* select, PGconn* target, const char* copySql, const std::string& table,
               int64_t total, const std::function<void(const std::string&)>& progress, Put put, std::string* why) {
  progress(table + ": writing " + std::to_string(total) + " rows");
  CopyIn copy(target, copySql);
  Statement rows(source, select);
  int64_t sent = 0;
  int status;
  while ((status = rows.Step()) == SQLITE_ROW) {
    put(rows, copy);
    if (!copy.EndRow()) break;
    if (++sent % 100000 == 0) progress(table + ": " + std::to_string(sent) + " of " + std::to_string(total) + " sent");
  }
  if (status != SQLITE_ROW && status != SQLITE_DONE) {
    *why = "reading the " + table + ": " + ErrorText(source);
    return -1;
  }
  int64_t written = copy.Finish(why);
  if (written < 0) {
    *why = "writing the " + table + ": " + *why;
    return -1;
  }
  progress(table + ": " + std::to_string(written) + " rows written");
  return written;
}

int64_t SourceCount(sqlite3* db, const char* table) {
  Statement count(db, (std::string("SELECT COUNT(*) FROM ") + table).c_str());
  return count.Step() == SQLITE_ROW ? count.Integer(0) : 0;
}

// Writes every table. The moderation ids are taken from the target's sequence first, in the
// source's order, so that the removals can name their actions and the restores their removals.
bool WriteTables(sqlite3* source, PGconn* target, const std::function<void(const std::string&)>& progress,
                 std::string* why) {
  int64_t actions = SourceCount(source, "moderation");
  std::vector<int64_t> newIds;
  if (actions > 0) {
    Result ids(target, "SELECT nextval(pg_get_serial_sequence('moderation', 'id')) AS id "
                       "FROM generate_series(1, $1::bigint) ORDER BY 1",
               {std::to_string(actions)});
    if (!ids.ok() || ids.rows() != actions) {
      *why = "taking the moderation ids: " + ids.Error();
      return false;
    }
    for (int row = 0; row < ids.rows(); ++row) newIds.push_back(ids.Integer(row, 0));
  }
  std::map<int64_t, int64_t> idOf;
  {
    Statement old(source, "SELECT id FROM moderation ORDER BY id");
    for (size_t i = 0; old.Step() == SQLITE_ROW && i < newIds.size(); ++i) idOf[old.Integer(0)] = newIds[i];
  }
  auto mapped = [&idOf](int64_t id) {
    auto found = idOf.find(id);
    return found == idOf.end() ? id : found->second;
  };

  int64_t written = Stream(
      source, "SELECT id, at, game, action, subject, reason, scores, undone FROM moderation ORDER BY id", target,
      "COPY moderation (id, at, game, action, subject, reason, scores, undone) FROM STDIN", "moderation", actions,
      progress,
      [&](Statement& r, CopyIn& c) {
        std::string action = r.Text(3), subject = r.Text(4);
        // A restore names the removal it put back by its id.
        if (action == "restore" && !subject.empty() && subject.find_first_not_of("0123456789") == std::string::npos) {
          subject = std::to_string(mapped(std::strtoll(subject.c_str(), nullptr, 10)));
        }
        c.Number(mapped(r.Integer(0))).Number(r.Integer(1)).Text(ToUtf8(r.Text(2))).Text(ToUtf8(action));
        c.Text(ToUtf8(subject)).Text(ToUtf8(r.Text(5))).Number(r.Integer(6)).Number(r.Integer(7));
      },
      why);
  if (written < 0) return false;

  written = Stream(
      source, "SELECT game, name, salt, hash, iterations, held_for FROM accounts", target,
      "COPY accounts (game, name, salt, hash, iterations, held_for) FROM STDIN", "accounts",
      SourceCount(source, "accounts"), progress,
      [](Statement& r, CopyIn& c) {
        c.Text(ToUtf8(r.Text(0))).Text(ToUtf8(r.Text(1))).Bytes(r.Blob(2)).Bytes(r.Blob(3)).Number(r.Integer(4));
        c.Text(ToUtf8(r.Text(5)));
      },
      why);
  if (written < 0) return false;

  written = Stream(
      source, "SELECT game, account, since, reason FROM bans", target,
      "COPY bans (game, account, since, reason) FROM STDIN", "bans", SourceCount(source, "bans"), progress,
      [](Statement& r, CopyIn& c) {
        c.Text(ToUtf8(r.Text(0))).Text(ToUtf8(r.Text(1))).Number(r.Integer(2)).Text(ToUtf8(r.Text(3)));
      },
      why);
  if (written < 0) return false;

  written = Stream(
      source,
      "SELECT removed, reason, game, type, guid, name, account, score, created, data, version, action FROM removals "
      "ORDER BY id",
      target,
      "COPY removals (removed, reason, game, type, guid, name, account, score, created, data, version, action) "
      "FROM STDIN",
      "removals", SourceCount(source, "removals"), progress,
      [&](Statement& r, CopyIn& c) {
        c.Number(r.Integer(0));
        for (int column = 1; column <= 6; ++column) c.Text(ToUtf8(r.Text(column)));
        c.Number(r.Integer(7)).Number(r.Integer(8)).Text(ToUtf8(r.Text(9))).Text(ToUtf8(r.Text(10)));
        c.Number(mapped(r.Integer(11)));
      },
      why);
  if (written < 0) return false;

  written = Stream(
      source, "SELECT game, type, guid, name, account, score, data, version, created FROM scores ORDER BY id",
      target, "COPY scores (game, type, guid, name, account, score, data, version, created) FROM STDIN", "scores",
      SourceCount(source, "scores"), progress,
      [](Statement& r, CopyIn& c) {
        for (int column = 0; column <= 4; ++column) c.Text(ToUtf8(r.Text(column)));
        c.Number(r.Integer(5)).Text(ToUtf8(r.Text(6))).Text(ToUtf8(r.Text(7))).Number(r.Integer(8));
      },
      why);
  return written >= 0;
}

// Every list of the games copied, and their moderation count, gets a new version: a service
// process already running on the target keeps no list of them, nor a rank floor, from before.
bool MoveVersions(PGconn* db, const std::string& games, std::string* why) {
  std::string shard = std::to_string(postgres::VersionShard(db));
  return Run(db,
             "INSERT INTO list_versions AS v (game, type, shard, n) "
             "SELECT game, type, $2::integer, 1 FROM (SELECT DISTINCT game, type FROM scores WHERE game = ANY($1::text[]) "
             "UNION SELECT DISTINCT game, type FROM removals WHERE game = ANY($1::text[])) AS m "
             "ON CONFLICT (game, type, shard) DO UPDATE SET n = v.n + 1",
             why, {games, shard}) &&
         Run(db,
             "INSERT INTO game_versions AS g (game, n) SELECT unnest($1::text[]), 1 "
             "ON CONFLICT (game) DO UPDATE SET n = g.n + 1",
             why, {games});
}

std::vector<CopyCount> Compare(const std::vector<std::string>& games, const Counts& source, const Counts& target) {
  std::vector<CopyCount> counts;
  for (const std::string& game : games) {
    std::set<std::string> modes;
    for (const Counts* side : {&source, &target}) {
      for (const auto& c : *side) {
        if (std::get<0>(c.first) == "scores" && std::get<1>(c.first) == game) modes.insert(std::get<2>(c.first));
      }
    }
    auto count = [](const Counts& side, const std::string& table, const std::string& game, const std::string& mode) {
      auto found = side.find({table, game, mode});
      return found == side.end() ? int64_t{0} : found->second;
    };
    for (const std::string& mode : modes) {
      counts.push_back({"scores", game, mode, true, count(source, "scores", game, mode),
                        count(target, "scores", game, mode)});
    }
    for (const char* table : kTables) {
      if (std::string(table) == "scores") continue;
      counts.push_back({table, game, "", false, count(source, table, game, ""), count(target, table, game, "")});
    }
  }
  return counts;
}

}  // namespace

CopyOutcome CopySqliteToPostgres(const std::string& sqlitePath, const std::string& postgres,
                                 const std::function<void(const std::string&)>& progress) {
  CopyOutcome outcome;
  if (!Store::IsPostgres(postgres)) {
    outcome.why = "the target is not a PostgreSQL address";
    return outcome;
  }
  Source source;
  std::string why;
  if (!source.Open(sqlitePath, &why)) {
    outcome.why = "cannot open the SQLite database: " + why;
    return outcome;
  }
  int version = SourceVersion(source.db());
  if (version < 0) {
    outcome.why = "the SQLite file holds no service tables";
    return outcome;
  }
  if (version > kSchemaVersion) {
    outcome.why = "the SQLite database has schema version " + std::to_string(version) + ", newer than this build's " +
                  std::to_string(kSchemaVersion);
    return outcome;
  }
  if (version < kSchemaVersion) {
    // Moved forward as the service moves it at start, so that every column is there to copy.
    progress("the SQLite database has schema version " + std::to_string(version) + ": moving it to " +
             std::to_string(kSchemaVersion) + " first, as the service does at start");
    source.Close();
    if (Store::Open(sqlitePath, &why) == nullptr || !source.Open(sqlitePath, &why)) {
      outcome.why = "cannot move the SQLite database forward: " + why;
      return outcome;
    }
  }
  // One snapshot for every read, the comparison included.
  std::vector<std::string> games;
  if (!Exec(source.db(), "BEGIN", &why) || !SourceGames(source.db(), &games, &why)) {
    outcome.why = "cannot read the SQLite database: " + why;
    return outcome;
  }
  std::vector<std::string> utf8Games;
  for (const std::string& g : games) utf8Games.push_back(ToUtf8(g));
  const std::string gameArray = TextArray(utf8Games);

  progress("making the PostgreSQL tables as the service makes them, in " + Store::Describe(postgres));
  if (Store::Open(postgres, &why) == nullptr) {
    outcome.why = "cannot open the PostgreSQL database " + Store::Describe(postgres) + ": " + why;
    return outcome;
  }
  Target target;
  target.db = postgres::Connect(postgres, StoreTimeouts{}, &why);
  if (target.db == nullptr) {
    outcome.why = "cannot connect to " + Store::Describe(postgres) + ": " + why;
    return outcome;
  }
  PQsetnonblocking(target.db, 0);
  if (!Run(target.db, "SET statement_timeout = 0", &why) || !Run(target.db, "BEGIN", &why) ||
      !Run(target.db, kCopyLock, &why) || !TakenGames(target.db, gameArray, &outcome.taken, &why)) {
    outcome.why = "cannot begin writing to " + Store::Describe(postgres) + ": " + why;
    return outcome;
  }
  if (!outcome.taken.empty()) {
    Run(target.db, "ROLLBACK", &why);
    outcome.kind = CopyOutcome::kRefused;
    return outcome;
  }
  if (!WriteTables(source.db(), target.db, progress, &why) || !MoveVersions(target.db, gameArray, &why)) {
    outcome.why = why + "; nothing was written";
    return outcome;
  }
  // Counted inside the transaction, which sees its own rows: a copy whose counts differ is
  // rolled back rather than left for a service to start on.
  progress("counting the rows on both sides");
  Counts sourceCounts, targetCounts;
  if (!SourceCounts(source.db(), &sourceCounts, &why) || !TargetCounts(target.db, gameArray, &targetCounts, &why)) {
    outcome.why = "the rows could not be counted: " + why + "; nothing was written";
    return outcome;
  }
  outcome.counts = Compare(games, sourceCounts, targetCounts);
  for (const CopyCount& c : outcome.counts) {
    if (c.source != c.target) {
      Run(target.db, "ROLLBACK", &why);
      outcome.kind = CopyOutcome::kDifferent;
      return outcome;
    }
  }
  if (!Run(target.db, "COMMIT", &why)) {
    outcome.why = why + "; nothing was written";
    return outcome;
  }
  outcome.committed = true;
  progress("committed");
  outcome.kind = CopyOutcome::kCopied;
  // The planner's figures for the new rows now rather than when autovacuum comes round to them.
  Run(target.db, "ANALYZE scores, removals, accounts", &why);
  return outcome;
}

}  // namespace hiscore
