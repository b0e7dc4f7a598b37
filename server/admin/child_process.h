// Running a program of the PostgreSQL client (pg_dump, pg_restore) for an admin command: found on
// PATH, started without a shell, given settings in its environment only (never on its command
// line, which every user of the machine can read in /proc), its standard error passed on.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace hiscore {

struct ChildOutcome {
  bool started = false;  // false: the program could not be started (`why` says why)
  std::string why;
  int exitStatus = -1;   // its exit status; 128 + the signal's number when a signal ended it
  std::string output;    // its standard output, when it was not sent to a file
};

// Runs argv[0] (looked up on PATH) with argv, the parent's environment with `environment`'s
// variables set over it, standard input from /dev/null, standard output into the descriptor
// `outputFd` (or into ChildOutcome::output when it is -1), standard error copied to `err` as it
// comes. `stop` is asked whenever a signal interrupts the wait: when it says true the program is
// sent SIGTERM, and the wait goes on until it has ended. Returns once it has ended.
ChildOutcome RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                      int outputFd, std::ostream& err, const std::function<bool()>& stop);

}  // namespace hiscore
