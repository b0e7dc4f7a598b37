// SQLite backups: the online backup API into a private temporary file, checked, then moved into
// place; and its way back into the service's database.
#include "admin/sqlite_backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "admin/admin.h"
#include "base/private_file.h"

namespace hiscore {
namespace {

const char kPrefix[] = "hiscore-server admin: ";

// A connection closed when it goes out of scope.
class Database {
 public:
  Database(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &mDb, flags, nullptr) == SQLITE_OK) {
      sqlite3_extended_result_codes(mDb, 1);
      // A commit of the service holds its write lock briefly; a backup waits it out.
      sqlite3_busy_timeout(mDb, 10000);
    }
  }
  ~Database() { sqlite3_close_v2(mDb); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* db() const { return mDb; }
  std::string Error() const { return mDb ? sqlite3_errmsg(mDb) : "out of memory"; }

  // The first column of a one-row query as text; false with *why when it fails.
  bool Text(const char* sql, std::string* text, std::string* why) const {
    sqlite3_stmt* q = nullptr;
    bool ok = sqlite3_prepare_v2(mDb, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW;
    if (ok) {
      const unsigned char* value = sqlite3_column_text(q, 0);
      *text = value ? reinterpret_cast<const char*>(value) : "";
    } else {
      *why = Error();
    }
    sqlite3_finalize(q);
    return ok;
  }
  bool HasScoresTable(bool* has, std::string* why) const {
    std::string n;
    if (!Text("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'scores'", &n, why)) return false;
    *has = n != "0";
    return true;
  }
  // "ok", or what PRAGMA quick_check found first.
  bool QuickCheck(std::string* why) const {
    std::string result;
    if (!Text("PRAGMA quick_check", &result, why)) return false;
    if (result == "ok") return true;
    *why = "the check found: " + result;
    return false;
  }

 private:
  sqlite3* mDb = nullptr;
};

// Copies all of `from` into `to` in one step, so that the copy is one snapshot of `from`: a copy
// made in several steps starts again whenever another connection writes between them, which a
// busy service would do for ever. A lock held elsewhere is waited for a while.
bool Copy(sqlite3* from, sqlite3* to, std::string* why) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) {
    *why = sqlite3_errmsg(to);
    return false;
  }
  // The busy handler waits for a lock on the destination; one on the source is answered at once,
  // so it is asked again, for as long in all.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int step = sqlite3_backup_step(backup, -1);
  while ((step == SQLITE_BUSY || step == SQLITE_LOCKED) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    step = sqlite3_backup_step(backup, -1);
  }
  sqlite3_backup_finish(backup);
  if (step == SQLITE_DONE) return true;
  *why = step == SQLITE_BUSY || step == SQLITE_LOCKED ? "the database stayed locked by another program"
                                                      : std::string(sqlite3_errmsg(to)) + " (" + sqlite3_errstr(step) + ")";
  return false;
}

// The copy carries the service's WAL mode in its header, and a WAL database cannot be opened, even
// to be read, without making -wal and -shm files beside it. The backup is made a plain file of
// its own; the service puts its database back in WAL mode when it opens it.
bool ApartFromWal(sqlite3* copy, std::string* why) {
  if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  *why = sqlite3_errmsg(copy);
  return false;
}

std::string Megabytes(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(info.st_size) / 1e6);
  return text;
}

}  // namespace

int BackupSqlite(const std::string& db, const std::string& to, std::ostream& out, std::ostream& err) {
  struct stat info;
  if (stat(db.c_str(), &info) != 0) {
    err << kPrefix << "no database at " << db << "\n";
    return 1;
  }
  if (NameTaken(to)) {
    err << kPrefix << to << " exists already: a backup never writes over a file; give it a new name\n";
    return 1;
  }
  std::string partial, why;
  int fd = CreatePartialFile(to, &partial, &why);
  if (fd < 0) {
    err << kPrefix << "cannot make the backup file: " << why << "\n";
    return 1;
  }
  std::string scores;
  bool copied = false;
  {
    Database source(db, SQLITE_OPEN_READONLY);
    // The copy is synced once, whole, below: its own journal and syncs would only slow it.
    Database copy(partial, SQLITE_OPEN_READWRITE);
    copied = source.db() != nullptr && copy.db() != nullptr &&
             sqlite3_exec(copy.db(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) ==
                 SQLITE_OK &&
             Copy(source.db(), copy.db(), &why) && ApartFromWal(copy.db(), &why) && copy.QuickCheck(&why) &&
             copy.Text("SELECT COUNT(*) FROM scores", &scores, &why);
    if (why.empty() && !copied) why = source.db() == nullptr ? source.Error() : copy.Error();
  }
  if (copied && fsync(fd) != 0) {
    copied = false;
    why = "the backup file could not be written to the disk";
  }
  close(fd);
  bool existed = false;
  if (copied && AdminStopSignal() == 0 && MoveIntoPlace(partial, to, &existed, &why)) {
    out << "backed up " << scores << " scores of " << db << " to " << to << " (" << Megabytes(to) << ")\n";
    return 0;
  }
  unlink(partial.c_str());
  if (AdminStopSignal() != 0) {
    err << kPrefix << "backup stopped by a signal; nothing was written to " << to << "\n";
    return kAdminStoppedBySignal + AdminStopSignal();
  }
  if (existed) {
    err << kPrefix << to << " was made by another program meanwhile: a backup never writes over a file\n";
  } else {
    err << kPrefix << "cannot back up " << db << ": " << why << "; nothing was written to " << to << "\n";
  }
  return 1;
}

int RestoreSqlite(const std::string& from, const std::string& db, bool overwriteScores, std::ostream& out,
                  std::ostream& err) {
  struct stat info;
  if (stat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    err << kPrefix << "no backup file at " << from << "\n";
    return 1;
  }
  Database backup(from, SQLITE_OPEN_READONLY);
  std::string why, scores;
  bool ours = false;
  if (backup.db() == nullptr || !backup.HasScoresTable(&ours, &why)) {
    err << kPrefix << from << " is not a SQLite database: " << (why.empty() ? backup.Error() : why) << "\n";
    return 1;
  }
  if (!ours) {
    err << kPrefix << from << " holds no scores table: it is not a backup of this service\n";
    return 1;
  }
  if (!backup.QuickCheck(&why) || !backup.Text("SELECT COUNT(*) FROM scores", &scores, &why)) {
    err << kPrefix << from << " is damaged: " << why << "\n";
    return 1;
  }
  bool existed = stat(db.c_str(), &info) == 0;
  if (!existed && !CreatePrivateFile(db, &why)) {
    err << kPrefix << "cannot make the database: " << why << "\n";
    return 1;
  }
  Database target(db, SQLITE_OPEN_READWRITE);
  bool hasScores = false;
  std::string held = "0";
  if (target.db() == nullptr || !target.HasScoresTable(&hasScores, &why) ||
      (hasScores && !target.Text("SELECT COUNT(*) FROM scores", &held, &why))) {
    err << kPrefix << "cannot read the database " << db << ": " << (why.empty() ? target.Error() : why) << "\n";
    return 1;
  }
  if (held != "0" && !overwriteScores) {
    err << kPrefix << db << " holds " << held
        << " scores: restore-backup writes over them only when given --overwrite-scores\n";
    return 1;
  }
  if (!Copy(backup.db(), target.db(), &why)) {
    if (!existed) unlink(db.c_str());
    err << kPrefix << "cannot restore into " << db << " (stop the service first): " << why
        << "; the database is as it was\n";
    return 1;
  }
  out << "restored " << scores << " scores from " << from << " into " << db
      << (held != "0" ? " (its " + held + " scores before are gone)" : "") << "\n";
  return 0;
}

}  // namespace hiscore
