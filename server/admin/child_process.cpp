// Starting a client program with posix_spawnp and reading its output until it ends.
#include "admin/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace hiscore {
namespace {

// The parent's environment with `overrides` set over it, as "NAME=value" texts.
std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
  // Entries whose name is among the overrides are dropped here and added back once below, so each
  // overridden variable appears exactly once. The name is the text before the first '=', or the
  // whole entry if it has none.
  std::vector<std::string> texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (overrides.count(name) == 0) texts.push_back(entry);
  }
  for (const auto& [name, value] : overrides) texts.push_back(name + "=" + value);
  return texts;
}

// The pointers point into `texts`, so `texts` must stay alive and unresized while they are used.
// The closing nullptr ends the list as posix_spawnp expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                      int outputFd, std::ostream& err, const std::function<bool()>& stop) {
  ChildOutcome outcome;
  // outPipe stays {-1, -1} when outputFd is given, and every later test of -1 relies on that.
  // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them.
  int errPipe[2], outPipe[2] = {-1, -1};
  if (pipe2(errPipe, O_CLOEXEC) != 0 || (outputFd < 0 && pipe2(outPipe, O_CLOEXEC) != 0)) {
    outcome.why = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd >= 0 ? outputFd : outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  // The admin's own handlers stop the admin; the program gets the default actions back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv, env = Environment(environment);
  std::vector<char*> argp = Pointers(args), envp = Pointers(env);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes its write ends so that read sees end-of-file once the child exits. If they
  // stayed open, the read loop would never end.
  close(errPipe[1]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (spawned != 0) {
    // posix_spawnp returns its error number instead of setting errno, so `spawned` is what is
    // described.
    outcome.why = spawned == ENOENT ? argv[0] + " was not found on PATH" : argv[0] + ": " + std::strerror(spawned);
    close(errPipe[0]);
    if (outPipe[0] >= 0) close(outPipe[0]);
    return outcome;
  }
  outcome.started = true;

  bool stopSent = false;
  auto askStop = [&] {
    if (!stopSent && stop && stop()) {
      kill(pid, SIGTERM);
      stopSent = true;
    }
  };
  // When no output pipe is used its fd is -1, which poll ignores. `reading` counts the pipes still
  // open: 2 when output is captured, otherwise 1.
  struct pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
  int reading = outPipe[0] >= 0 ? 2 : 1;
  char buffer[8192];
  while (reading > 0) {
    // A signal interrupts poll with EINTR, so `stop` is asked only then. Either way the loop goes
    // on until every pipe has reached end-of-file.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) askStop();
      continue;
    }
    for (struct pollfd& f : fds) {
      if (f.fd < 0 || f.revents == 0) continue;
      ssize_t n = read(f.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes means end-of-file and a negative count other than EINTR means a read error.
      // Both close that pipe for good.
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --reading;
      } else if (f.fd == errPipe[0]) {
        err.write(buffer, n);
        err.flush();
      } else {
        outcome.output.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) askStop();
  // A signal that ended the child is reported as 128 + its number, so SIGTERM (15) gives 143,
  // matching kAdminStoppedBySignal.
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace hiscore
