// The SQLite store's export: every score of a game or mode, read page by page in one snapshot.
#include <string>
#include <vector>

#include "sqlite_connection.h"
#include "sqlite_rows.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {
namespace {

const int kExportPage = 2000;
const char kExportColumns[] = "SELECT name, account, score, data, version, guid, created, type, id FROM scores "
                              "INDEXED BY scores_by_export WHERE game = ? AND type = ? AND ";

// How a read of rows ended: all read, stopped by the row callback, or failed.
enum class Outcome { kRead, kStopped, kFailed };

// The game's modes that hold scores, by name, into *modes.
Outcome ReadModes(sqlite3* db, const std::string& game, std::vector<std::string>* modes) {
  Statement query(db, "SELECT DISTINCT type FROM scores WHERE game = ? ORDER BY type");
  query.Bind(1, game);
  int status;
  while ((status = query.Step()) == SQLITE_ROW) modes->push_back(query.Text(0));
  return status == SQLITE_DONE ? Outcome::kRead : Outcome::kFailed;
}

// Every score of one mode handed to `row`, page by page.
Outcome ExportMode(sqlite3* db, const std::string& game, const std::string& mode, const Store::ExportRow& row) {
  Outcome outcome = Outcome::kRead;
  // The cursor: the last score, time and id read. A page takes the rest of the cursor's score
  // first (later time, or same time and later id), then the lower scores.
  bool started = false;
  int64_t score = 0, created = 0, id = 0;
  for (bool more = true; outcome == Outcome::kRead && more;) {
    int read = 0;
    for (int part = started ? 0 : 1; outcome == Outcome::kRead && part < 2 && read < kExportPage; ++part) {
      std::string sql = std::string(kExportColumns) +
                        (part == 0 ? "score = ? AND (created, id) > (?, ?) ORDER BY created, id LIMIT ?"
                                   : started ? "score < ? ORDER BY score DESC, created, id LIMIT ?"
                                             : "1 ORDER BY score DESC, created, id LIMIT ?");
      Statement page(db, sql.c_str());
      page.Bind(1, game).Bind(2, mode);
      int limit = part == 0 ? 6 : started ? 4 : 3;
      if (part == 0) page.Bind(3, score).Bind(4, created).Bind(5, id);
      if (part == 1 && started) page.Bind(3, score);
      page.Bind(limit, int64_t{kExportPage - read});
      int status = SQLITE_DONE;
      while (outcome == Outcome::kRead && (status = page.Step()) == SQLITE_ROW) {
        StoredScore s = ReadScore(page);
        score = s.score;
        created = s.created;
        id = page.Integer(8);
        started = true;
        ++read;
        if (!row(s)) outcome = Outcome::kStopped;
      }
      if (outcome == Outcome::kRead && status != SQLITE_DONE) outcome = Outcome::kFailed;
    }
    more = read == kExportPage;
  }
  return outcome;
}

}  // namespace

StoreStatus SqliteStore::Export(const std::string& game, const std::string* type, const ExportRow& row) {
  Reader reader(this);
  sqlite3* db = reader.db();
  std::string why;
  // The export reads rows in score order, all over the file: a page cache large enough to keep
  // the table's pages saves reading each many times. Set back for the connection's next lease.
  Exec(db, "PRAGMA cache_size = -131072", &why);
  // One read transaction: its first read fixes the snapshot every page after it sees.
  if (!Exec(db, "BEGIN", &why)) {
    StoreStatus failure = Failure(db, why);
    Exec(db, "PRAGMA cache_size = -2000", &why);
    return failure;
  }
  std::vector<std::string> modes;
  Outcome outcome = Outcome::kRead;
  if (type != nullptr) {
    modes.push_back(*type);
  } else {
    outcome = ReadModes(db, game, &modes);
  }
  for (size_t m = 0; outcome == Outcome::kRead && m < modes.size(); ++m) outcome = ExportMode(db, game, modes[m], row);
  StoreStatus status = outcome == Outcome::kFailed ? LastFailure(db) : StoreStatus::Done();
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size = -2000", nullptr, nullptr, nullptr);
  return status;
}

}  // namespace hiscore
