// hiscore-server admin copy --from SQLITE_FILE --to POSTGRES_ADDRESS: the move of a service from
// its SQLite file to PostgreSQL (store/store_copy.h), with its progress and the comparison of the
// two sides.
#pragma once

#include <map>
#include <ostream>
#include <string>

namespace hiscore {

// True when `command` is the copy.
bool IsCopyCommand(const std::string& command);

// Runs the copy with the admin's options (--from, --to): the comparison table on `out`, the
// progress and errors on `err`. 0 when copied and every count matches; 1 when it failed, was
// refused or a count differs; 2 on a command line it does not understand.
int RunCopy(std::map<std::string, std::string>& options, std::ostream& out, std::ostream& err);

}  // namespace hiscore
