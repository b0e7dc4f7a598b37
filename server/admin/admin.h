// hiscore-server admin: moderation on the same database the service uses, run beside it.
//   admin --db DB list --game G [--mode M] [--category C] [--limit N]   the scores, with GUIDs
//   admin --db DB remove --game G --guid GUID [--reason TEXT]          off every list, recorded
//   admin --db DB export --game G [--mode M]                            every score as CSV
//   and the moderation of accounts and lists (admin/moderation_commands.h)
#pragma once

#include <ostream>

namespace hiscore {

// The usage of the admin commands, each line ending in a line end.
extern const char kAdminUsage[];

// Exit statuses beside 0 (done), 1 (failed, or nothing to act on) and 2 (a command line it does
// not understand): the output could not be written (a closed pipe, a full disk), and stopped by
// a signal (128 + its number, as a shell reports a process a signal ended).
const int kAdminOutputFailed = 3;
const int kAdminStoppedBySignal = 128;

// Lets SIGINT and SIGTERM stop a long command (an export) at its next row, or at once when it
// waits to write: the command then ends with kAdminStoppedBySignal + the signal's number. Called
// by the program before RunAdmin; without it the signals act as they otherwise would.
void StopAdminOnSignals();
// The signal that asked the command to stop; 0 while none has.
int AdminStopSignal();

// Runs the admin command in argv[1..] (argv[0] is "admin"). Output on `out`, errors and the
// log lines of what it changed on `err`. Returns the exit status.
int RunAdmin(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace hiscore
