// Running a throw-away PostgreSQL cluster.
#include "postgres_cluster.h"

#include <glob.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace hiscore {
namespace test {
namespace {

// The newest installed server's programs, e.g. /usr/lib/postgresql/15/bin.
std::string ServerBin() {
  glob_t found{};
  std::string bin;
  if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0) {
    std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str() + 20) < std::atoi(b.c_str() + 20);  // by the version number
    });
    bin = paths.back().substr(0, paths.back().size() - 7);
  }
  globfree(&found);
  return bin;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > 1500 ? all.substr(all.size() - 1500) : all;
}

// Binds a loopback TCP socket to `port` (0: one the kernel picks) and closes it again: the port
// it was bound to, 0 when it could not be.
int BindAndClose(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof address;
  int bound = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    bound = ntohs(address.sin_port);
  }
  close(s);
  return bound;
}

// The low end of the kernel's ephemeral range: ports below it are never handed to an outgoing
// connection or to a bind to port 0.
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(range >> low)) return 32768;
  return low;
}

}  // namespace

int FreePort() {
  // A port from the ephemeral range is free only until the next outgoing connection or server
  // of any test takes it, which happened while a slow program was still starting. Ports are
  // picked at random below that range instead, and never twice by one process.
  static std::mutex lock;
  static std::set<int> given;
  static std::mt19937 pick(static_cast<unsigned>(getpid()) ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> hold(lock);
  const int low = 10000, high = EphemeralLow() - 1;
  if (high - low >= 1000) {
    std::uniform_int_distribution<int> port(low, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
      int p = port(pick);
      if (given.count(p) == 0 && BindAndClose(p) == p) {
        given.insert(p);
        return p;
      }
    }
  }
  // No room below the ephemeral range on this machine: a port the kernel picks.
  int port = BindAndClose(0);
  given.insert(port);
  return port;
}

std::vector<std::vector<std::string>> Rows(const std::string& uri, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  const char* keywords[] = {"dbname", "client_encoding", nullptr};
  const char* values[] = {uri.c_str(), "UTF8", nullptr};
  PGconn* db = PQconnectdbParams(keywords, values, 1);
  PGresult* r = PQexec(db, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(db));
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < PQnfields(r); ++j) row.push_back(PQgetvalue(r, i, j));
    rows.push_back(row);
  }
  PQclear(r);
  PQfinish(db);
  return rows;
}

PostgresCluster::~PostgresCluster() { Stop(); }

bool PostgresCluster::Run(const std::string& command, std::string* why) const {
  std::string log = mFolder + "/command.log";
  std::string line = (mAsPostgres ? "runuser -u postgres -- " : "") + command + " >" + Quote(log) + " 2>&1";
  if (std::system(line.c_str()) == 0) return true;
  *why = command + " failed: " + Tail(log);
  return false;
}

bool PostgresCluster::MakeFolder(std::string* why) {
  mBin = ServerBin();
  if (mBin.empty()) {
    *why = "no PostgreSQL server is installed (/usr/lib/postgresql/*/bin); scripts/bootstrap installs it";
    return false;
  }
  mAsPostgres = getuid() == 0;
  if (mAsPostgres && getpwnam("postgres") == nullptr) {
    *why = "running as root, and there is no postgres user to run the server as";
    return false;
  }
  char folder[] = "/tmp/twxtra-pg-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    *why = "cannot make a temporary folder";
    return false;
  }
  mFolder = folder;
  if (mAsPostgres) {
    struct passwd* user = getpwnam("postgres");
    if (chown(folder, user->pw_uid, user->pw_gid) != 0) {
      *why = "cannot give the temporary folder to the postgres user";
      return false;
    }
  }
  return true;
}

bool PostgresCluster::Start(std::string* why, bool durable) {
  if (!MakeFolder(why)) return false;
  std::string data = mFolder + "/data";
  if (!Run(mBin + "/initdb -D " + Quote(data) + " -U postgres -A trust -E UTF8 --no-locale" +
               (durable ? "" : " --no-sync"),
           why)) {
    return false;
  }
  mDurable = durable;
  return StartServer(why);
}

bool PostgresCluster::StartStandby(const PostgresCluster& primary, std::string* why) {
  if (!MakeFolder(why)) return false;
  // -R writes the standby's settings (standby.signal, primary_conninfo); -X stream copies the
  // WAL written meanwhile, so the copy is consistent on its own; -c fast starts at once rather
  // than after a checkpoint spread over minutes.
  if (!Run(mBin + "/pg_basebackup -D " + Quote(mFolder + "/data") + " -h 127.0.0.1 -p " + std::to_string(primary.port()) +
               " -U postgres -X stream -R -c fast --no-sync",
           why)) {
    return false;
  }
  return StartServer(why);
}

bool PostgresCluster::StartServer(std::string* why) {
  std::string data = mFolder + "/data";
  // A free port can be taken by another program before the server binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    mPort = FreePort();
    if (Run(mBin + "/pg_ctl -D " + Quote(data) + " -l " + Quote(mFolder + "/server.log") + " -w -t 120 -o " +
                Quote(StartOptions()) + " start",
            why)) {
      mRunning = true;
      return true;
    }
    *why += "\nserver log: " + Tail(mFolder + "/server.log");
  }
  return false;
}

std::string PostgresCluster::StartOptions() const {
  return "-p " + std::to_string(mPort) + " -k " + mFolder + " -c listen_addresses=127.0.0.1 -c max_connections=200" +
         (mDurable ? "" : " -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
}

bool PostgresCluster::Restart(std::string* why) {
  return Run(mBin + "/pg_ctl -D " + Quote(mFolder + "/data") + " -l " + Quote(mFolder + "/server.log") +
                 " -m fast -w -t 120 -o " + Quote(StartOptions()) + " restart",
             why);
}

std::vector<int> PostgresCluster::Processes() const {
  std::vector<int> pids;
  std::ifstream pidFile(mFolder + "/data/postmaster.pid");
  int postmaster = 0;
  if (!(pidFile >> postmaster) || postmaster <= 0) return pids;
  pids.push_back(postmaster);
  glob_t found{};
  if (glob("/proc/[0-9]*/stat", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::ifstream stat(found.gl_pathv[i]);
      std::string text;
      std::getline(stat, text);
      // pid (name) state ppid ...: the name may hold spaces, so read after its closing parenthesis.
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      int parent = 0;
      if (rest >> state >> parent && parent == postmaster) pids.push_back(std::atoi(text.c_str()));
    }
  }
  globfree(&found);
  return pids;
}

void PostgresCluster::Stop() {
  if (mFolder.empty()) return;
  std::string ignored;
  if (mRunning) Run(mBin + "/pg_ctl -D " + Quote(mFolder + "/data") + " -m immediate -w -t 60 stop", &ignored);
  mRunning = false;
  std::system(("rm -rf " + Quote(mFolder)).c_str());
  mFolder.clear();
}

std::string PostgresCluster::Uri(const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(mPort) + "/" + database;
}

std::string PostgresCluster::NewDatabase(std::string* why, const std::string& encoding) {
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++mDatabases);
  PGconn* db = PQconnectdb(Uri("postgres").c_str());
  // Another encoding than the template's needs the plain template (the cluster has no locale).
  std::string sql = "CREATE DATABASE " + name + (encoding.empty() ? "" : " ENCODING '" + encoding + "' TEMPLATE template0");
  PGresult* made = PQexec(db, sql.c_str());
  bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
  if (!ok) *why = PQerrorMessage(db);
  PQclear(made);
  PQfinish(db);
  return ok ? Uri(name) : "";
}

PostgresCluster* SharedPostgres(std::string* why) {
  static std::unique_ptr<PostgresCluster> cluster;
  static bool tried = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    cluster.reset(new PostgresCluster());
    if (!cluster->Start(&reason)) cluster.reset();
  }
  if (cluster == nullptr) *why = reason;
  return cluster.get();
}

}  // namespace test
}  // namespace hiscore
