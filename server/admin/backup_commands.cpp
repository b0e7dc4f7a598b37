// Choosing the backup of the database's kind.
#include "admin/backup_commands.h"

#include "admin/admin.h"
#include "admin/postgres_backup.h"
#include "admin/sqlite_backup.h"
#include "store/store.h"

namespace hiscore {

// Both backup commands are claimed here, so the caller sends either one to RunBackupCommand.
bool IsBackupCommand(const std::string& command) { return command == "backup" || command == "restore-backup"; }

int RunBackupCommand(const std::string& command, const std::map<std::string, std::string>& options, std::ostream& out,
                     std::ostream& err) {
  bool backup = command == "backup";
  const char* file = backup ? "to" : "from";
  // Picks the first required option that is absent: --db is checked before the file option. The
  // file option is --to for backup and --from for restore-backup. The result is empty only when
  // both are given.
  std::string missing = !options.count("db")    ? "--db DB: the database the service uses"
                        : !options.count(file) ? std::string(backup ? "--to FILE: the new backup file"
                                                                    : "--from FILE: the backup to restore")
                                               : "";
  if (!missing.empty()) {
    err << "hiscore-server admin: " << command << " needs " << missing << "\nusage:\n" << kAdminUsage;
    return 2;
  }
  for (const auto& option : options) {
    const std::string& name = option.first;
    // An option is rejected unless this command takes it. So `backup --to F --from G` fails with
    // status 2, and --overwrite-scores is accepted only by restore-backup.
    bool takes = name == "db" || name == file || (!backup && name == "overwrite-scores");
    if (!takes) {
      err << "hiscore-server admin: " << command << " does not take --" << name << "\nusage:\n" << kAdminUsage;
      return 2;
    }
  }
  std::string why;
  const std::string& db = options.at("db");
  if (!Store::Readable(db, &why)) {
    err << "hiscore-server admin: " << why << "\n";
    return 2;
  }
  // The kind of --db chooses the PostgreSQL or SQLite path. Backup passes (db, file) and restore
  // passes (file, db), so the argument order differs between the two calls.
  bool postgres = Store::IsPostgres(db);
  if (backup) return postgres ? BackupPostgres(db, options.at("to"), out, err) : BackupSqlite(db, options.at("to"), out, err);
  bool overwrite = options.count("overwrite-scores") > 0;
  return postgres ? RestorePostgres(options.at("from"), db, overwrite, out, err)
                  : RestoreSqlite(options.at("from"), db, overwrite, out, err);
}

}  // namespace hiscore
