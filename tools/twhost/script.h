// The twhost script language: one statement a line, run against the loaded Xtra.
//
//   new | forget                        make (again) or end the instance
//   NAME ARGS | NAME(ARGS)              call a handler of the message table
//   put NAME(ARGS)                      the same, then print the result as "-- VALUE"
//   tick [N]                            deliver N periodic notifications
//   foreground game|other|none          (Linux) which window is in front
//   mouse left|right|both|none          (Linux) which buttons are down
//   display                             (Linux) print the display mode
//   flash ended|click|version N|missing (Linux) what the simulated Flash control does
//   write "NAME", TEXT                  write a file in the current folder
//   poll [SECONDS]                      poll the server request until it is not pending
//   show msgtable | show classes        print the registration
//   show file "NAME"                    print a file of the current folder
//   show log                            print the diagnostics log without its time stamps
//   help                                list the handlers with their arguments, and the statements
//
// Arguments: integers, "strings" (no escapes), #symbols, VOID, QUOTE, RETURN, TAB, SPACE, EMPTY,
// numToChar(N), joined into texts with &. Text after -- outside a string is a comment.
#pragma once

#include <ostream>
#include <string>

#include "host_services.h"
#include "xtra_module.h"

namespace twhost {

class ScriptRunner {
 public:
  ScriptRunner(HostServices* services, XtraModule* xtra, std::ostream* out, std::ostream* err)
      : mServices(services), mXtra(xtra), mOut(out), mErr(err) {}

  // Names the script the following lines come from and starts counting its lines again; an
  // empty name (the interactive prompt) leaves places out of error messages.
  void SetSource(const std::string& name);
  // With echo on, each statement a script runs is printed after "> " before what it prints;
  // comment lines and blank lines are printed as they are, so the output reads as a session.
  void SetEcho(bool echo) { mEcho = echo; }
  // Runs one statement; a statement that cannot run prints "error: WHY" (after "SCRIPT:LINE: "
  // when a source is named) and marks the run failed.
  void RunLine(const std::string& line);
  bool failed() const { return mFailed; }

 private:
  bool Run(const std::string& line, std::string* why);
  // Calls twGetServerRequestStatus every 10 ms until it is not #ePending or the time is up, then
  // prints the last result.
  bool Poll(double seconds, std::string* why);
  // The handlers of the loaded Xtra's message table with their arguments, then the statements.
  void PrintHelp();

  HostServices* mServices;
  XtraModule* mXtra;
  std::ostream* mOut;
  std::ostream* mErr;
  bool mFailed = false;
  bool mEcho = false;
  std::string mSource;
  long mLine = 0;
};

}  // namespace twhost
