// The admin commands that back up the service's database and put a backup back: `backup --to
// FILE` and `restore-backup --from FILE [--overwrite-scores]`, each for SQLite or PostgreSQL as
// --db names it.
#pragma once

#include <map>
#include <ostream>
#include <string>

namespace hiscore {

bool IsBackupCommand(const std::string& command);

// Runs it on options["db"]. The exit status, as RunAdmin's.
int RunBackupCommand(const std::string& command, const std::map<std::string, std::string>& options, std::ostream& out,
                     std::ostream& err);

}  // namespace hiscore
