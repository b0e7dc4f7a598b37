// The PostgreSQL store's schema, one step per version, and the move to the newest at start.
#include "postgres_schema.h"

#include <cstdlib>
#include <ctime>

#include "base/windows1252.h"
#include "postgres_connection.h"
#include "store.h"

namespace hiscore {
namespace postgres {
namespace {

// Serialises schema changes among processes starting at once (an arbitrary, fixed key).
const char kMigrationLock[] = "SELECT pg_advisory_xact_lock(7405390120)";

// A text as an SQL literal (standard_conforming_strings, the default since PostgreSQL 9.1: only
// the quote is special).
std::string Literal(const std::string& text) {
  std::string literal = "'";
  for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

// `column` with its case folded as FoldWindows1252Case folds it, in SQL: windows-1252's capital
// letters and their small letters, in the stored form, given to translate(), which maps code
// points one to one whatever the server's locale (lower() may fold nothing beyond ASCII, and
// knows nothing of Œ stored as U+008C).
std::string FoldedSql(const std::string& column) {
  std::string capitals, smalls;
  for (int b = 1; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    std::string folded = FoldWindows1252Case(one);
    if (folded == one) continue;
    capitals += one;
    smalls += folded;
  }
  return "translate(" + column + ", " + Literal(ToUtf8(capitals)) + ", " + Literal(ToUtf8(smalls)) + ")";
}

const std::string kSchemaSteps[] = {
    // 1
    "CREATE TABLE IF NOT EXISTS scores ("
    "  id BIGSERIAL PRIMARY KEY, game TEXT NOT NULL, type TEXT NOT NULL, guid TEXT NOT NULL,"
    "  name TEXT NOT NULL, account TEXT NOT NULL, score INTEGER NOT NULL, data TEXT NOT NULL,"
    "  version TEXT NOT NULL, created BIGINT NOT NULL, UNIQUE (game, guid));"
    "CREATE INDEX IF NOT EXISTS scores_by_rank ON scores (game, type, score DESC, id);"
    "CREATE INDEX IF NOT EXISTS scores_by_day ON scores (game, type, created);"
    "CREATE TABLE IF NOT EXISTS accounts ("
    "  game TEXT NOT NULL, name TEXT NOT NULL, salt BYTEA NOT NULL, hash BYTEA NOT NULL,"
    "  iterations INTEGER NOT NULL, PRIMARY KEY (game, name));",
    // 2: what moderation took off the lists, kept for the record.
    "CREATE TABLE IF NOT EXISTS removals ("
    "  id BIGSERIAL PRIMARY KEY, removed BIGINT NOT NULL, reason TEXT NOT NULL, game TEXT NOT NULL,"
    "  type TEXT NOT NULL, guid TEXT NOT NULL, name TEXT NOT NULL, account TEXT NOT NULL,"
    "  score INTEGER NOT NULL, created BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS removals_by_guid ON removals (game, guid);",
    // 3: the limits on submissions and wrong passwords, counted here so that they hold across
    // the processes that share the database. (Made again, logged, at version 6.)
    "CREATE UNLOGGED TABLE IF NOT EXISTS limit_events ("
    "  id BIGSERIAL PRIMARY KEY, key TEXT NOT NULL, at BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS limit_events_by_key ON limit_events (key, at);",
    // 4: moderation. The account index finds an account's scores (to remove them, to size the
    // modes); the export index walks a mode in the export's order; a removal keeps all it needs
    // to be restored, and the moderation action it was part of; bans refuse an account's scores.
    "CREATE INDEX IF NOT EXISTS scores_by_account ON scores (game, account, type);"
    "CREATE INDEX IF NOT EXISTS scores_by_export ON scores (game, type, score DESC, created, id);"
    "ALTER TABLE removals ADD COLUMN IF NOT EXISTS data TEXT NOT NULL DEFAULT '',"
    "  ADD COLUMN IF NOT EXISTS version TEXT NOT NULL DEFAULT '',"
    "  ADD COLUMN IF NOT EXISTS action BIGINT NOT NULL DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS removals_by_action ON removals (action);"
    "CREATE TABLE IF NOT EXISTS moderation ("
    "  id BIGSERIAL PRIMARY KEY, at BIGINT NOT NULL, game TEXT NOT NULL, action TEXT NOT NULL,"
    "  subject TEXT NOT NULL, reason TEXT NOT NULL, scores BIGINT NOT NULL DEFAULT 0,"
    "  undone BIGINT NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS moderation_by_game ON moderation (game, id);"
    "CREATE TABLE IF NOT EXISTS bans ("
    "  game TEXT NOT NULL, account TEXT NOT NULL, since BIGINT NOT NULL, reason TEXT NOT NULL,"
    "  PRIMARY KEY (game, account));",
    // 5: the versions of the lists. Every write that changes a mode's lists adds one to a count of
    // that mode, in its own transaction, so that a process keeping a list can tell whether any
    // process has changed it since: a mode's version is the sum of its counts. Each connection
    // counts in a row of its own (a shard), so that writers never wait for one another's row.
    // Moderation counts per game, as an action may touch every mode.
    "CREATE TABLE IF NOT EXISTS list_versions ("
    "  game TEXT NOT NULL, type TEXT NOT NULL, shard INTEGER NOT NULL, n BIGINT NOT NULL,"
    "  PRIMARY KEY (game, type, shard));"
    "CREATE TABLE IF NOT EXISTS game_versions (game TEXT PRIMARY KEY, n BIGINT NOT NULL);",
    // (The function that writes scores together, made here until version 7, is made there.)
    // 6: the limits' table made again, logged. An unlogged table's sequence is unlogged too, and
    // a standby promoted to primary may find its copy empty ("bad magic number in sequence"):
    // every count then fails. Counted with synchronous_commit off, a logged row costs the
    // submission no wait on the disk or the standbys, and the counts outlive a failover.
    "DROP TABLE IF EXISTS limit_events;"
    "CREATE TABLE limit_events (id BIGSERIAL PRIMARY KEY, key TEXT NOT NULL, at BIGINT NOT NULL);"
    "CREATE INDEX limit_events_by_key ON limit_events (key, at);",
    // 7: moderation that holds against writes at the same moment.
    //
    // Names a rename keeps for the account it was: a row of their own in accounts, which
    // `held_for` names the account of ('' for an account itself, with its password). Sharing the
    // accounts' key, a held name can no more be claimed than an account's, whatever commits first.
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS held_for TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX IF NOT EXISTS accounts_held_for ON accounts (game, held_for) WHERE held_for <> '';"
    // Scores sent together, written by one call of a function (so that its plan is made once
    // per connection: planned again for each group's values, as a prepared statement with arrays
    // is, it cost several times what it does). Its first statement inserts them, the values
    // coming as arrays in the order of the table's columns; gives each mode's lists a new
    // version (counted in shard $10); and reads, for each mode it inserted into, the rows from
    // before its own in list order, down to the lowest score it inserted and at most $11 of
    // them, from which the places are worked out (a statement does not see the rows it inserts
    // itself). A score at or below its floor ($12, RankFloors) is known to be further down, and
    // reads nothing. Two connections whose shards meet take their version rows in one order, so
    // neither waits for the other in a circle. Rows: kind 0 for each score inserted, kind 1 for
    // each row read (without a GUID), kind 2 for the version of each game the group is of
    // (moderation's count, which the floors rely on), kind 3 for each score taken out again
    // (below), which the caller answers as removed and leaves out of the places of the others.
    //
    // A score inserted while its GUID was being removed is taken out again. The insert's check
    // of the removals reads the snapshot its statement started with, which a removal committing
    // later is not in; the insert's ON CONFLICT, though, waits for the removal (which deleted
    // the row it conflicts with) and, the row gone, inserts it again. The function's second
    // statement takes a snapshot of its own, after that wait: it finds the removal and deletes
    // the row, in the same transaction, so no other session ever sees it. The interleavings of a
    // removal R (of the GUID, of its account's scores, of its mode or game) and this insert I of
    // the same GUID:
    //  - R commits before I's first statement starts: I's check sees the removal; nothing inserted.
    //  - R deletes the row before I's conflict check, and commits before or during I's wait for
    //    it: I inserts the row again; R is committed before I's second statement, which finds
    //    the removal and deletes the row (kind 3).
    //  - R deletes the row after I's conflict check found it live: I inserts nothing, and answers
    //    from the row as it then stands (stored before, or removed once R has committed); I comes
    //    first, R second, and R's removal stands.
    //  - The GUID was not stored: R finds nothing to remove (it does not see I's row before I
    //    commits, nor wait for it), and records nothing; I stores it.
    // A restore R' is the mirror: it deletes the removals row and inserts the score. I's check
    // sees the removal until R' commits, and R''s row after, so I inserts nothing either way,
    // and no score is ever in both tables once both have committed.
    "CREATE OR REPLACE FUNCTION add_scores(text[], text[], text[], text[], text[], integer[], text[], text[],"
    "  bigint[], integer, integer, bigint[])"
    " RETURNS TABLE (row_kind integer, row_id bigint, row_guid text, row_score integer, row_game text,"
    "  row_type text)"
    " LANGUAGE plpgsql VOLATILE SET plan_cache_mode = force_generic_plan AS $body$ BEGIN RETURN QUERY"
    " WITH input AS (SELECT * FROM unnest($1, $2, $3, $4, $5, $6, $7, $8, $9, $12)"
    "   AS t(game, type, guid, name, account, score, data, version, created, floor)),"
    " inserted AS (INSERT INTO scores (game, type, guid, name, account, score, data, version, created)"
    "   SELECT i.game, i.type, i.guid, i.name, i.account, i.score, i.data, i.version, i.created FROM input AS i"
    "   WHERE NOT EXISTS (SELECT 1 FROM removals AS r WHERE r.game = i.game AND r.guid = i.guid)"
    "   ON CONFLICT (game, guid) DO NOTHING"
    "   RETURNING scores.id, scores.game, scores.type, scores.guid, scores.score),"
    " bumped AS (INSERT INTO list_versions AS v (game, type, shard, n)"
    "   SELECT DISTINCT n.game, n.type, $10, 1 FROM inserted AS n ORDER BY n.game, n.type"
    "   ON CONFLICT (game, type, shard) DO UPDATE SET n = v.n + 1),"
    " lowest AS (SELECT n.game, n.type, MIN(n.score) AS score FROM inserted AS n"
    "   JOIN input AS i ON i.game = n.game AND i.guid = n.guid WHERE n.score > i.floor GROUP BY n.game, n.type)"
    " SELECT 0, n.id, n.guid, n.score, n.game, n.type FROM inserted AS n"
    " UNION ALL"
    " SELECT 1, a.id, '', a.score, l.game, l.type FROM lowest AS l CROSS JOIN LATERAL ("
    "   SELECT o.id, o.score FROM scores AS o WHERE o.game = l.game AND o.type = l.type AND o.score >= l.score"
    "   ORDER BY o.score DESC, o.id LIMIT $11) AS a"
    " UNION ALL"
    " SELECT 2, COALESCE(g.n, 0), '', 0, d.game, '' FROM (SELECT DISTINCT i.game FROM input AS i) AS d"
    "   LEFT JOIN game_versions AS g ON g.game = d.game;"
    // The group's GUIDs now both stored and removed. (Only a row inserted just now can be: a
    // removal deletes the scores it records, and a restore the record of the scores it puts back.)
    " RETURN QUERY"
    " WITH undone AS (DELETE FROM scores AS s USING unnest($1, $3) AS i(game, guid)"
    "   WHERE s.game = i.game AND s.guid = i.guid"
    "   AND EXISTS (SELECT 1 FROM removals AS r WHERE r.game = s.game AND r.guid = s.guid)"
    "   RETURNING s.id, s.guid, s.score, s.game, s.type)"
    " SELECT 3, u.id, u.guid, u.score, u.game, u.type FROM undone AS u;"
    " END $body$;",
    // 8: the board's view of each player's best asks, for each row, whether the account has a
    // better score: one probe of this index, stopped at the first it finds.
    "CREATE INDEX IF NOT EXISTS scores_by_player ON scores (game, type, account, score DESC, id);",
    // 9: each name folded (FoldWindows1252Case), kept by the database itself whatever writes the
    // row (a process of an older build still running among newer ones, the copy's COPY), and its
    // index: an account is found by its name in any case with one probe.
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS folded TEXT GENERATED ALWAYS AS (" + FoldedSql("name") +
        ") STORED;"
    "CREATE INDEX IF NOT EXISTS accounts_by_folded ON accounts (game, folded);",
};
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == kSchemaVersion, "one step per schema version");

}  // namespace

bool Migrate(PGconn* db, bool* created, std::string* why) {
  Result begin(db, "BEGIN");
  Result lock(db, kMigrationLock);
  Result service(db, "CREATE TABLE IF NOT EXISTS service (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  if (!begin.ok() || !lock.ok() || !service.ok()) {
    *why = !begin.ok() ? begin.Error() : !lock.ok() ? lock.Error() : service.Error();
    PQclear(PQexec(db, "ROLLBACK"));
    return false;
  }
  Result recorded(db, "SELECT value FROM service WHERE key = 'schema'");
  int version = recorded.ok() && recorded.rows() == 1 ? std::atoi(recorded.Value(0, 0)) : 0;
  bool ok = recorded.ok();
  if (!ok) *why = recorded.Error();
  if (ok && version > kSchemaVersion) {
    *why = "the database has schema version " + std::to_string(version) + ", newer than this service's " +
           std::to_string(kSchemaVersion);
    ok = false;
  }
  for (int step = version + 1; ok && step <= kSchemaVersion; ++step) {
    PGresult* made = PQexec(db, kSchemaSteps[step - 1].c_str());
    ok = PQresultStatus(made) == PGRES_COMMAND_OK;
    if (!ok) *why = Trimmed(PQresultErrorMessage(made));
    PQclear(made);
  }
  if (ok) {
    // The database's identity, made once with its tables and copied to its standbys with them:
    // a read database is checked to be a copy of this one by it.
    Result identity(db,
                    "INSERT INTO service (key, value) VALUES ('identity', md5(random()::text || clock_timestamp()::text)) "
                    "ON CONFLICT (key) DO NOTHING");
    ok = identity.ok();
    if (!ok) *why = identity.Error();
  }
  if (ok) {
    // A real write, so that a database this user cannot write stops the service at start.
    Result record(db,
                  "INSERT INTO service (key, value) VALUES ('schema', $1), ('started', $2) "
                  "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                  {std::to_string(kSchemaVersion), Number(std::time(nullptr))});
    ok = record.ok();
    if (!ok) *why = record.Error();
  }
  if (ok) {
    Result commit(db, "COMMIT");
    ok = commit.ok();
    if (!ok) *why = commit.Error();
  }
  if (!ok) {
    PQclear(PQexec(db, "ROLLBACK"));
    return false;
  }
  if (created != nullptr) *created = version == 0;
  return true;
}

}  // namespace postgres
}  // namespace hiscore
