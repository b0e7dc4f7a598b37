// A throw-away PostgreSQL server for the tests: Debian's initdb and pg_ctl, data and socket in a
// temporary folder, listening on a free port on 127.0.0.1, removed again at the end. PostgreSQL
// refuses to run as root, so as root it runs as the `postgres` user (through runuser).
#pragma once

#include <string>
#include <vector>

namespace hiscore {
namespace test {

class PostgresCluster {
 public:
  PostgresCluster() = default;
  ~PostgresCluster();  // Stop()
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Makes and starts the cluster. False with the reason when it cannot (the test then skips).
  // Tests run without waiting for the disk; `durable` keeps PostgreSQL's defaults (fsync and
  // synchronous commits), for measuring.
  bool Start(std::string* why, bool durable = false);
  // Makes and starts a streaming standby of `primary` (pg_basebackup of the whole cluster, then
  // hot standby): it answers reads and replays what the primary commits. False with the reason.
  bool StartStandby(const PostgresCluster& primary, std::string* why);
  void Stop();
  int port() const { return mPort; }
  const std::string& folder() const { return mFolder; }

  // A new, empty database and its connection URI; empty with *why on failure. `encoding` names
  // the database's encoding ("" for the cluster's, UTF8).
  std::string NewDatabase(std::string* why, const std::string& encoding = "");
  // Restarts the server (a fast shutdown, then a start on the same port).
  bool Restart(std::string* why);
  // The server's processes: the postmaster and every process it has started.
  std::vector<int> Processes() const;
  std::string Uri(const std::string& database) const;

 private:
  bool Run(const std::string& command, std::string* why) const;
  // The server's programs and an empty folder of the server's user. False with the reason.
  bool MakeFolder(std::string* why);
  // Starts the server on the data folder on a free port.
  bool StartServer(std::string* why);
  std::string StartOptions() const;

  std::string mFolder;
  std::string mBin;
  bool mAsPostgres = false;
  bool mRunning = false;
  bool mDurable = false;
  int mPort = 0;
  int mDatabases = 0;
};

// One cluster for the whole test program, started on first use and stopped at exit. Null with
// *why when none can be had.
PostgresCluster* SharedPostgres(std::string* why);

// A loopback port free at the moment asked, below the kernel's ephemeral range where it can, and
// not one this process was given before.
int FreePort();

// The rows of a query on the database at `uri`, each as its column texts, read in UTF-8. A
// failed query gives no rows, and says why on standard error.
std::vector<std::vector<std::string>> Rows(const std::string& uri, const std::string& sql);

}  // namespace test
}  // namespace hiscore
