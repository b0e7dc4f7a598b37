// PostgreSQL backups through pg_dump and pg_restore, run without a shell.
#include "admin/postgres_backup.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "admin/admin.h"
#include "admin/child_process.h"
#include "base/private_file.h"
#include "store/store.h"

namespace hiscore {
namespace {

// Begins every line this file writes to err, so each message names the command that wrote it.
const char kPrefix[] = "hiscore-server admin: ";
// Appended only when pg_dump or pg_restore could not be started at all, to say where the client
// programs come from and which version they need.
const char kClientPackage[] =
    " (Debian's postgresql-client package provides it; its major version must be at least the database "
    "server's)";

// A value for a libpq key=value string: quoted, its quotes and backslashes escaped.
std::string Quoted(const std::string& value) {
  // Each quote or backslash gets one backslash before it, and the whole is wrapped in single
  // quotes so spaces stay inside the value: it's a\b becomes 'it\'s a\\b'.
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Handed to RunChild and asked again after each child ends, so a signal seen at any point turns
// the result into a stop.
bool Stopping() { return AdminStopSignal() != 0; }

// The first bytes of every custom-format archive.
bool IsCustomArchive(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char magic[5] = {};
  // Exactly five bytes must be read: a missing, unreadable or shorter file answers false, so a
  // pg_dump that exited 0 but wrote no archive is still caught.
  bool is = std::fread(magic, 1, sizeof magic, file) == sizeof magic && std::string(magic, 5) == "PGDMP";
  std::fclose(file);
  return is;
}

// The number of scores the database holds, or -1 when it has no scores table; false with *why
// when it cannot be asked.
bool ScoresHeld(const std::string& where, int64_t* held, std::string* why) {
  const char* keywords[] = {"dbname", "connect_timeout", nullptr};
  const char* values[] = {where.c_str(), "10", nullptr};
  // With expand_dbname set to 1, libpq reads a connection string or URI given as dbname as all its
  // parts; connect_timeout limits the wait to 10 seconds.
  PGconn* db = PQconnectdbParams(keywords, values, 1);
  bool ok = db != nullptr && PQstatus(db) == CONNECTION_OK;
  *held = -1;
  if (ok) {
    // to_regclass gives null instead of an error when there is no scores table, so a new empty
    // database is not a failure; the one row is then t or f.
    PGresult* r = PQexec(db, "SELECT to_regclass('scores') IS NOT NULL");
    ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    bool tables = ok && std::string(PQgetvalue(r, 0, 0)) == "t";
    PQclear(r);
    if (tables) {
      r = PQexec(db, "SELECT COUNT(*) FROM scores");
      ok = PQresultStatus(r) == PGRES_TUPLES_OK;
      // When the table is missing, held stays -1, which RestorePostgres treats like zero because
      // it only checks held > 0.
      if (ok) *held = std::atoll(PQgetvalue(r, 0, 0));
      PQclear(r);
    }
  }
  // libpq's messages name hosts and users, never the password.
  if (!ok) *why = db ? PQerrorMessage(db) : "out of memory";
  while (!why->empty() && (why->back() == '\n' || why->back() == ' ')) why->pop_back();
  // Runs on every path, including a failed connect, whose PGconn still has to be freed.
  PQfinish(db);
  return ok;
}

}  // namespace

bool ClientSettings(const std::string& where, std::map<std::string, std::string>* environment, std::string* dbname,
                    std::string* why) {
  // A where that Store::Readable refuses ends here with its why, before libpq parses it.
  if (!Store::Readable(where, why)) return false;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(where.c_str(), &error);
  PQfreemem(error);  // it may quote the address, password and all
  if (options == nullptr) {
    *why = "the PostgreSQL connection string could not be read";
    return false;
  }
  std::string rest;
  bool ok = true;
  // Walks every option libpq knows, set or not; the array ends at a null keyword.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || o->val[0] == '\0') continue;
    std::string keyword = o->keyword;
    // A part with a libpq variable goes only into environment: host=db user=app password=x yields
    // PGHOST, PGUSER and PGPASSWORD, and an empty rest.
    if (o->envvar != nullptr) {
      (*environment)[o->envvar] = o->val;
    } else if (keyword == "sslpassword") {
      *why = "sslpassword cannot be given to pg_dump and pg_restore without showing it to every user: use a key "
             "without a password, or run pg_dump yourself";
      // ok turns false but the loop goes on, so the options are still freed below.
      ok = false;
    } else {
      // Parts with no variable join rest as keyword='value' pairs separated by spaces, e.g. a part
      // k with value v adds k='v'.
      rest += (rest.empty() ? "" : " ") + keyword + "=" + Quoted(o->val);
    }
  }
  PQconninfoFree(options);
  // An empty URI leaves every part to the environment.
  *dbname = rest.empty() ? "postgresql://" : rest;
  return ok;
}

int BackupPostgres(const std::string& where, const std::string& to, std::ostream& out, std::ostream& err) {
  std::map<std::string, std::string> environment;
  std::string dbname, why;
  if (!ClientSettings(where, &environment, &dbname, &why)) {
    err << kPrefix << why << "\n";
    return 1;
  }
  // Checked before the partial file is made; a file that appears under this name later is caught
  // by MoveIntoPlace, which sets existed.
  if (NameTaken(to)) {
    err << kPrefix << to << " exists already: a backup never writes over a file; give it a new name\n";
    return 1;
  }
  std::string partial;
  // partial receives the temporary name; fd becomes pg_dump's output through RunChild.
  int fd = CreatePartialFile(to, &partial, &why);
  if (fd < 0) {
    err << kPrefix << "cannot make the backup file: " << why << "\n";
    return 1;
  }
  // --no-password: a password it lacks fails at once rather than asking a terminal no one sees.
  ChildOutcome dump = RunChild({"pg_dump", "--format=custom", "--no-password", "--dbname=" + dbname}, environment,
                               fd, err, Stopping);
  // whole needs the child started, exit status 0 and the data synced, and the sync comes before
  // close so a reported success is on the disk.
  bool whole = dump.started && dump.exitStatus == 0 && fsync(fd) == 0;
  close(fd);
  bool existed = false;
  // A stop signal, a file without the archive's first bytes or a refused move each falls through
  // to the cleanup below.
  if (whole && !Stopping() && IsCustomArchive(partial) && MoveIntoPlace(partial, to, &existed, &why)) {
    struct stat info;
    // A failed stat shows 0.0 MB rather than failing a finished backup; 12345678 bytes show as
    // 12.3 MB.
    double mb = stat(to.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / 1e6 : 0;
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", mb);
    out << "backed up " << Store::Describe(where) << " to " << to << " (" << size << ")\n";
    return 0;
  }
  // Every failure removes the partial file, so no half-written archive stays beside to.
  unlink(partial.c_str());
  if (Stopping()) {
    err << kPrefix << "backup stopped by a signal; nothing was written to " << to << "\n";
    // The exit status carries the signal: kAdminStoppedBySignal plus its number.
    return kAdminStoppedBySignal + AdminStopSignal();
  }
  // Cases are tested in the order the steps ran, so the first step that failed is the one
  // reported.
  if (!dump.started) {
    err << kPrefix << "cannot run pg_dump: " << dump.why << kClientPackage << "\n";
  } else if (dump.exitStatus != 0) {
    err << kPrefix << "pg_dump failed (exit status " << dump.exitStatus << "); nothing was written to " << to << "\n";
  } else if (existed) {
    err << kPrefix << to << " was made by another program meanwhile: a backup never writes over a file\n";
  } else {
    // Here why can only have come from MoveIntoPlace; when it is empty, the fallback text is
    // shown.
    err << kPrefix << "cannot finish the backup: " << (why.empty() ? "pg_dump wrote no archive" : why)
        << "; nothing was written to " << to << "\n";
  }
  return 1;
}

int RestorePostgres(const std::string& from, const std::string& where, bool overwriteScores, std::ostream& out,
                    std::ostream& err) {
  struct stat info;
  // S_ISREG also refuses directories and devices, not only missing paths.
  if (stat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    err << kPrefix << "no backup file at " << from << "\n";
    return 1;
  }
  // The archive's first bytes are checked before any program runs, so a wrong file fails without
  // starting pg_restore.
  if (!IsCustomArchive(from)) {
    err << kPrefix << from << " is not a pg_dump archive in the custom format (what admin backup writes)\n";
    return 1;
  }
  std::map<std::string, std::string> environment;
  std::string dbname, why;
  if (!ClientSettings(where, &environment, &dbname, &why)) {
    err << kPrefix << why << "\n";
    return 1;
  }
  // Its table of contents, read without a database: a dump of some other database is not ours.
  ChildOutcome list = RunChild({"pg_restore", "--list", from}, {}, -1, err, Stopping);
  if (!list.started) {
    err << kPrefix << "cannot run pg_restore: " << list.why << kClientPackage << "\n";
    return 1;
  }
  if (list.exitStatus != 0) {
    err << kPrefix << "pg_restore cannot read " << from << " (exit status " << list.exitStatus << ")\n";
    return 1;
  }
  // The spaces on both sides keep a longer name such as scores_old from matching the data entry of
  // public.scores.
  if (list.output.find(" TABLE DATA public scores ") == std::string::npos) {
    err << kPrefix << from << " holds no scores table: it is not a backup of this service\n";
    return 1;
  }
  int64_t held = 0;
  // ScoresHeld connects through libpq itself with where, not through the environment built for the
  // child programs.
  if (!ScoresHeld(where, &held, &why)) {
    err << kPrefix << "cannot read the database " << Store::Describe(where) << ": " << why << "\n";
    return 1;
  }
  // held is -1 without a scores table and 0 when it is empty; both let the restore go on without
  // --overwrite-scores.
  if (held > 0 && !overwriteScores) {
    err << kPrefix << Store::Describe(where) << " holds " << held
        << " scores: restore-backup writes over them only when given --overwrite-scores\n";
    return 1;
  }
  // One transaction: a restore that fails at any object leaves the database as it was.
  ChildOutcome restore = RunChild({"pg_restore", "--clean", "--if-exists", "--no-owner", "--single-transaction",
                                   "--exit-on-error", "--no-password", "--dbname=" + dbname, from},
                                  environment, -1, err, Stopping);
  if (!restore.started) {
    err << kPrefix << "cannot run pg_restore: " << restore.why << kClientPackage << "\n";
    return 1;
  }
  if (restore.exitStatus != 0) {
    // A failed exit with a stop pending is reported as the stop, with the signal's status.
    if (Stopping()) return kAdminStoppedBySignal + AdminStopSignal();
    err << kPrefix << "pg_restore failed (exit status " << restore.exitStatus << "); the database is as it was\n";
    return 1;
  }
  // Whatever RunChild gathered from pg_restore is passed on before the summary line.
  out << restore.output;
  out << "restored " << from << " into " << Store::Describe(where)
      << (held > 0 ? " (its " + std::to_string(held) + " scores before are gone)" : "") << "\n";
  return 0;
}

}  // namespace hiscore
