// hiscore-server admin: moderation on the same database the service uses, run beside it.
//   admin --db DB list --game G [--mode M] [--category C] [--limit N]   the scores, with GUIDs
//   admin --db DB remove --game G --guid GUID [--reason TEXT]          off every list, recorded
//   admin --db DB export --game G                                       every score as CSV
#pragma once

#include <ostream>

namespace hiscore {

// The usage of the admin commands, each line ending in a line end.
extern const char kAdminUsage[];

// Runs the admin command in argv[1..] (argv[0] is "admin"). Output on `out`, errors and the
// removal log line on `err`. Returns the exit status: 0 done, 1 failed (or nothing to remove),
// 2 a command line it does not understand.
int RunAdmin(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace hiscore
