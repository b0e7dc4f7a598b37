// Running the service as a child process.
#include "service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads /proc/<pid>/status line by line and takes the first line that begins with `name` (rfind at
// 0 is a prefix test). atol skips the whitespace after the prefix and stops at the unit, so
// "VmRSS:   1234 kB" gives 1234. It gives -1 when the file cannot be read (a process that has
// ended, or mPid of -1) or when no line matches.
long StatusField(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::string(name).size());
  }
  return -1;
}

}  // namespace

Folder::Folder() {
  // mkdtemp replaces the six X's in this writable array in place. When it fails, the path falls
  // back to "/tmp", which the destructor knows to leave alone.
  char folder[] = "/tmp/twxtra-test-XXXXXX";
  path = mkdtemp(folder) ? folder : "/tmp";
}

Folder::~Folder() {
  // Only a folder made by mkdtemp is removed, never the shared "/tmp" fallback; the path is
  // single-quoted for the shell.
  if (path != "/tmp") std::system(("rm -rf '" + path + "'").c_str());
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t StartServerCommand(const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath, const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    // This runs in the child only: its standard output and error are pointed at the files before
    // exec, so the command's output lands there and not in the test's own output.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (!path.empty()) setenv("PATH", path.c_str(), 1);
    // argv[0] is the built server's path from the build macro, followed by the caller's arguments.
    std::vector<std::string> all = {TW_HISCORE_SERVER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // This is reached only when execv fails; _exit leaves the copied test process without running
    // its exit handlers, and WaitForExit then reports 127.
    _exit(127);
  }
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // An exit by signal maps above 128, so SIGKILL (9) gives 137; a failed waitpid gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

CommandRun RunServerCommand(const std::vector<std::string>& args, const std::string& folder, const std::string& path) {
  std::string outPath = folder + "/command.out", errPath = folder + "/command.err";
  CommandRun run;
  // This blocks until the command ends, so both files are complete before they are read.
  run.status = WaitForExit(StartServerCommand(args, outPath, errPath, path));
  run.out = FileText(outPath);
  run.err = FileText(errPath);
  return run;
}

ServiceProcess::~ServiceProcess() {
  if (mPid > 0) Kill9();
}

bool ServiceProcess::Start(const std::string& db, const std::string& logPath, const std::vector<std::string>& extra) {
  std::string portFile = logPath + ".port";  // beside the log: the database may be on a read-only mount
  // Removing a port file left by an earlier run keeps its port from being read as this run's.
  unlink(portFile.c_str());
  // Port 0 has the system pick a free port; the loop below learns which one from the port file.
  std::vector<std::string> args = {TW_HISCORE_SERVER_PATH, "--listen", "127.0.0.1:0", "--port-file", portFile,
                                   "--db", db, "--game", "Demo=c2VjcmV0a2V5"};
  args.insert(args.end(), extra.begin(), extra.end());
  mExitStatus = -1;
  mPort = 0;
  mPid = fork();
  if (mPid == 0) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory aside (256 MB by default) to catch late uses; the tests'
    // memory bounds are about the service's own memory, so it keeps only a little.
    const char* options = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":quarantine_size_mb=8").c_str(), 1);
#endif
    // O_APPEND lets a second Start on the same log keep what the first run wrote.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    int status = 0;
    // WNOHANG keeps the poll from blocking; a child that has already exited ends the wait at once.
    // A death by signal is reported as -1 here, unlike Stop.
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
      mExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      mPid = -1;
      return false;
    }
    // While the port file is missing or not yet written, mPort stays 0 and polling goes on every
    // 20 ms.
    std::ifstream(portFile) >> mPort;
    if (mPort > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On timeout the process is killed and reaped; mExitStatus stays -1.
  Kill9();
  return false;
}

int ServiceProcess::Stop(double limitSeconds, double* took) {
  if (mPid <= 0) return -1;
  auto start = Clock::now();
  kill(mPid, SIGTERM);
  int status = 0;
  // This polls every 10 ms rather than blocking, so the time limit can be enforced.
  while (waitpid(mPid, &status, WNOHANG) != mPid) {
    if (std::chrono::duration<double>(Clock::now() - start).count() > limitSeconds) {
      // On timeout *took is the limit itself, not a measured time.
      if (took != nullptr) *took = limitSeconds;
      Kill9();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (took != nullptr) *took = std::chrono::duration<double>(Clock::now() - start).count();
  mPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServiceProcess::Kill9() {
  if (mPid <= 0) return;
  kill(mPid, SIGKILL);
  // Reaping at once leaves no zombie and no pid that could be reused while mPid still names it.
  waitpid(mPid, nullptr, 0);
  mPid = -1;
}

long ServiceProcess::ResidentKb() const { return StatusField(mPid, "VmRSS:"); }
// VmHWM is the peak resident size. Like ResidentKb, it gives -1 once the process is not running.
long ServiceProcess::PeakKb() const { return StatusField(mPid, "VmHWM:"); }

}  // namespace test
}  // namespace hiscore
