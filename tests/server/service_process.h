// The built hiscore-server run as a process of its own for a test, on a free loopback port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hiscore {
namespace test {

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ~ServiceProcess();  // kills it if it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts the service on `db` with the game "Demo" and the extra settings, its log in
  // `logPath`. True once it listens; false when it exited or did not listen within 20 s (then
  // exitStatus() says how it ended, if it did).
  bool Start(const std::string& db, const std::string& logPath, const std::vector<std::string>& extra = {});
  int port() const { return mPort; }
  pid_t pid() const { return mPid; }
  bool running() const { return mPid > 0; }

  // SIGTERM, then waits up to `limitSeconds`. Returns the exit status, 128 + the signal's number
  // when it died of a signal, or -1 when it did not end in time (it is then killed). *took is how
  // long it took.
  int Stop(double limitSeconds, double* took = nullptr);
  void Kill9();
  // The exit status after a Start that failed; -1 when unknown.
  int exitStatus() const { return mExitStatus; }

  // Memory now and at its peak, in kB (VmRSS, VmHWM).
  long ResidentKb() const;
  long PeakKb() const;

 private:
  pid_t mPid = -1;
  int mPort = 0;
  int mExitStatus = -1;
};

// A folder of its own under /tmp for one test, removed with all it holds when it goes.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path;
};

// The text of a file; empty when it cannot be read.
std::string FileText(const std::string& path);

// A run of the hiscore-server command (admin commands, --help, a start that fails): how it ended
// and what it printed.
struct CommandRun {
  int status = -1;  // the exit status, or 128 + the signal's number when a signal ended it
  std::string out, err;
};

// Starts hiscore-server with `args`, its standard output and error going to the two files;
// `path`, when given, replaces PATH for it.
pid_t StartServerCommand(const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath, const std::string& path = "");
// Waits for the command to end: its exit status, or 128 + the signal's number.
int WaitForExit(pid_t pid);
// Runs it to its end, its output kept in files in `folder`.
CommandRun RunServerCommand(const std::vector<std::string>& args, const std::string& folder,
                            const std::string& path = "");

}  // namespace test
}  // namespace hiscore
