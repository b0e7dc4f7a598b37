// Running etcd and three Patroni members for a test.
#include "patroni_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "loopback_client.h"
#include "postgres_cluster.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Tail(const std::string& path, size_t size = 1500) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > size ? all.substr(all.size() - size) : all;
}

// Sends SIGTERM, waits up to `seconds`, then SIGKILL; reaps the child.
void EndChild(pid_t pid, double seconds) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::string PatroniCluster::Missing() {
  for (const char* program : {"patroni", "etcd"}) {
    if (!OnPath(program)) {
      return std::string(program) + " is not installed (scripts/bootstrap installs patroni and etcd-server)";
    }
  }
  if (std::system("ls /usr/lib/postgresql/*/bin/postgres >/dev/null 2>&1") != 0) {
    return "no PostgreSQL server is installed (scripts/bootstrap installs it)";
  }
  if (getuid() == 0 && getpwnam("postgres") == nullptr) {
    return "running as root, and there is no postgres user to run PostgreSQL as";
  }
  return "";
}

PatroniCluster::~PatroniCluster() { Stop(); }

pid_t PatroniCluster::Spawn(const std::vector<std::string>& args, const std::string& log, bool asPostgres) const {
  struct passwd* user = asPostgres ? getpwnam("postgres") : nullptr;
  pid_t pid = fork();
  if (pid != 0) return pid;
  // A process group of its own: a signal meant for the test's terminal does not reach it.
  setpgid(0, 0);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  if (user != nullptr) {
    if (initgroups(user->pw_name, user->pw_gid) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) {
      _exit(126);
    }
  }
  setenv("HOME", mFolder.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

bool PatroniCluster::Start(std::string* why, bool standbysLater) {
  std::string missing = Missing();
  if (!missing.empty()) {
    *why = missing;
    return false;
  }
  bool asPostgres = getuid() == 0;
  char folder[] = "/tmp/twxtra-patroni-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    *why = "cannot make a temporary folder";
    return false;
  }
  mFolder = folder;
  chmod(folder, 0755);
  if (asPostgres) {
    struct passwd* user = getpwnam("postgres");
    if (chown(folder, user->pw_uid, user->pw_gid) != 0) {
      *why = "cannot give the temporary folder to the postgres user";
      return false;
    }
  }

  // Free ports, each held by nothing at the time asked; another program taking one first makes
  // the start fail with the reason in a log, which the test shows.
  mEtcdPort = FreePort();
  int peerPort = FreePort();
  std::string client = "http://127.0.0.1:" + std::to_string(mEtcdPort);
  std::string peer = "http://127.0.0.1:" + std::to_string(peerPort);
  mEtcd = Spawn({"etcd", "--name", "test", "--data-dir", mFolder + "/etcd", "--listen-client-urls", client,
                 "--advertise-client-urls", client, "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
                 "--initial-cluster", "test=" + peer},
                mFolder + "/etcd.log", asPostgres);
  auto etcdEnd = Clock::now() + std::chrono::seconds(60);
  while (Request(mEtcdPort, "/health", 2).status != 200) {
    if (Clock::now() > etcdEnd) {
      *why = "etcd did not answer within 60 s: " + Tail(mFolder + "/etcd.log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Every member's ports are chosen now: the services' address names all three from the start.
  for (int m = 0; m < kMembers; ++m) {
    mPgPort[m] = FreePort();
    mRestPort[m] = FreePort();
  }
  for (int m = 0; m < (standbysLater ? 1 : kMembers); ++m) {
    if (!StartMember(m, asPostgres, why)) return false;
  }
  return WaitFor(!standbysLater, why);
}

bool PatroniCluster::StartStandbys(std::string* why) {
  for (int m = 1; m < kMembers; ++m) {
    if (mPatroni[m] <= 0 && !StartMember(m, getuid() == 0, why)) return false;
  }
  return WaitFor(true, why);
}

// Until the cluster is formed (or, with `formed` false, the one member started is primary).
bool PatroniCluster::WaitFor(bool formed, std::string* why) {
  bool asPostgres = getuid() == 0;
  // The first start makes a cluster and two copies of it; on a loaded machine that is slow. A
  // member whose Patroni ended (a port taken by another program before it bound it) is started
  // again on other ports, a few times.
  int restarts = 0;
  auto end = Clock::now() + std::chrono::seconds(240);
  while (Clock::now() < end) {
    if (formed ? Formed() : Bootstrapped()) return true;
    for (int m = 0; m < kMembers; ++m) {
      if (mPatroni[m] > 0 && waitpid(mPatroni[m], nullptr, WNOHANG) == mPatroni[m]) {
        mPatroni[m] = -1;
        if (++restarts > 3) {
          *why = "Patroni ended again and again\n" + Logs();
          return false;
        }
        mPgPort[m] = FreePort();
        mRestPort[m] = FreePort();
        if (!StartMember(m, asPostgres, why)) return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  *why = std::string(formed ? "a primary with a synchronous standby and a second replica" : "a primary") +
         " did not happen within 240 s\n" + Logs();
  return false;
}

// A member, as deploy/render-patroni writes it for operators, with the test's times: the leader
// lock lasts 10 s, each member looks every second.
bool PatroniCluster::StartMember(int m, bool asPostgres, std::string* why) {
  std::string name = "m" + std::to_string(m);
  std::string sockets = mFolder + "/" + name + ".sockets";
  std::string config = mFolder + "/" + name + ".yml";
  std::string render = std::string(TW_DEPLOY_DIR) + "/render-patroni --ttl 10 --loop-wait 1 --retry-timeout 5" +
                       " --auth trust --sockets " + sockets + " " + name + " 127.0.0.1 " +
                       std::to_string(mPgPort[m]) + " " + std::to_string(mRestPort[m]) + " " + mFolder + "/" + name +
                       " 127.0.0.1:" + std::to_string(mEtcdPort) + " 127.0.0.1/32 >" + config;
  if (std::system(render.c_str()) != 0) {
    *why = "deploy/render-patroni failed: " + render;
    return false;
  }
  mkdir(sockets.c_str(), 0755);
  if (asPostgres) {
    struct passwd* user = getpwnam("postgres");
    if (chown(sockets.c_str(), user->pw_uid, user->pw_gid) != 0) {
      *why = "cannot give the socket folder to the postgres user";
      return false;
    }
  }
  mPatroni[m] = Spawn({"patroni", config}, mFolder + "/" + name + ".log", asPostgres);
  return true;
}

// The first member is primary and has run deploy/patroni-post-bootstrap: the service's role and
// database are there.
bool PatroniCluster::Bootstrapped() const {
  PGconn* db = PQconnectdb(MemberUri(0, "postgres").c_str());
  PGresult* r = PQexec(db, "SELECT COUNT(*) FROM pg_database WHERE datname = 'hiscore'");
  bool made = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && std::string(PQgetvalue(r, 0, 0)) == "1";
  PQclear(r);
  PQfinish(db);
  return made && IsPrimary(0) == 1;
}

bool PatroniCluster::Formed() const {
  int primaries = 0, replicas = 0, synchronous = 0;
  for (int m = 0; m < kMembers; ++m) {
    if (IsPrimary(m) == 1) ++primaries;
    if (IsRunningReplica(m)) ++replicas;
    if (Request(mRestPort[m], "/sync", 2).status == 200) ++synchronous;
  }
  return primaries == 1 && replicas == 2 && synchronous >= 1;
}

void PatroniCluster::Stop() {
  if (mFolder.empty()) return;
  // Patroni stops its PostgreSQL when told to end; a postmaster left behind (its Patroni was
  // killed) is stopped by its pid file.
  for (int m = 0; m < kMembers; ++m) {
    if (mPatroni[m] > 0) kill(mPatroni[m], SIGTERM);
  }
  for (int m = 0; m < kMembers; ++m) {
    EndChild(mPatroni[m], 30);
    mPatroni[m] = -1;
    pid_t postmaster = Postmaster(m);
    if (postmaster > 0) kill(postmaster, SIGKILL);
  }
  EndChild(mEtcd, 10);
  mEtcd = -1;
  std::system(("rm -rf '" + mFolder + "'").c_str());
  mFolder.clear();
}

std::string PatroniCluster::ServiceUri() const {
  std::string uri = "postgresql://hiscore@";
  for (int m = 0; m < kMembers; ++m) uri += (m ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(mPgPort[m]);
  return uri + "/hiscore?target_session_attrs=read-write";
}

std::string PatroniCluster::MemberUri(int member, const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(mPgPort[member]) + "/" + database + "?connect_timeout=2";
}

int PatroniCluster::SynchronousStandby() const {
  for (int m = 0; m < kMembers; ++m) {
    if (Request(mRestPort[m], "/sync", 2).status == 200) return m;
  }
  return -1;
}

bool PatroniCluster::Switchover(int leader, int candidate, std::string* why) const {
  std::string body = "{\"leader\": \"m" + std::to_string(leader) + "\", \"candidate\": \"m" +
                     std::to_string(candidate) + "\"}";
  int s = Connect(mRestPort[leader]);
  Response r;
  if (s >= 0 && SendAll(s, "POST /switchover HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)) {
    // Patroni answers once the candidate has taken over, or it gave up.
    r = ReadResponse(s, 60);
  }
  if (s >= 0) close(s);
  if (r.status == 200) return true;
  *why = "switchover from m" + std::to_string(leader) + " to m" + std::to_string(candidate) + ": " +
         (r.answered ? std::to_string(r.status) + " " + r.body : "no answer");
  return false;
}

int PatroniCluster::IsPrimary(int member) const {
  PGconn* db = PQconnectdb(MemberUri(member, "postgres").c_str());
  int answer = -1;
  if (PQstatus(db) == CONNECTION_OK) {
    PGresult* r = PQexec(db, "SELECT pg_is_in_recovery()");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) answer = PQgetvalue(r, 0, 0)[0] == 'f' ? 1 : 0;
    PQclear(r);
  }
  PQfinish(db);
  return answer;
}

int PatroniCluster::Primary() const {
  for (int m = 0; m < kMembers; ++m) {
    if (IsPrimary(m) == 1) return m;
  }
  return -1;
}

bool PatroniCluster::IsRunningReplica(int member) const {
  return Request(mRestPort[member], "/replica", 2).status == 200;
}

pid_t PatroniCluster::Postmaster(int member) const {
  std::ifstream pidFile(mFolder + "/m" + std::to_string(member) + "/postmaster.pid");
  pid_t pid = 0;
  if (!(pidFile >> pid)) return 0;
  return pid;
}

std::string PatroniCluster::Logs() const {
  std::string text = "-- etcd: " + Tail(mFolder + "/etcd.log", 600);
  for (int m = 0; m < kMembers; ++m) {
    text += "\n-- m" + std::to_string(m) + ": " + Tail(mFolder + "/m" + std::to_string(m) + ".log");
  }
  return text;
}

}  // namespace test
}  // namespace hiscore
