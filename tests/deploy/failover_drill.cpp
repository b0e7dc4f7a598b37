// Running a failover under load.
#include "failover_drill.h"

#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "loopback_client.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {

// One value of a query, "" when it fails.
std::string Value(const std::string& uri, const std::string& sql) {
  PGconn* db = PQconnectdb(uri.c_str());
  PGresult* r = PQexec(db, sql.c_str());
  std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(db);
  return value;
}

namespace {

using Clock = std::chrono::steady_clock;

bool Has(const Response& r, const char* part) { return r.body.find(part) != std::string::npos; }

// A request as nginx (deploy/nginx.conf.in) passes it on: from the proxy's address, naming the
// client in X-Forwarded-For.
Response ViaProxy(int port, const std::string& target, const std::string& client, double seconds) {
  int s = Connect(port);
  if (s < 0) return Response();
  Response response;
  if (SendAll(s, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " + client +
                     "\r\nConnection: close\r\n\r\n")) {
    response = ReadResponse(s, seconds);
  }
  close(s);
  return response;
}

// What the answer to a submission was.
void Judge(const Response& r, Submission* s) {
  s->answered = r.answered;
  s->status = r.status;
  s->accepted = r.answered && r.status == 200 && Has(r, "<hiscore") && !Has(r, "<message>") &&
                !Has(r, "<protocolError>");
  s->message = r.answered && r.status == 200 && Has(r, "<message>");
  s->limited = s->message && Has(r, "Too many");
}

// Writes a row of the probe table (FailoverDrill::Start) on `uri` and commits, which with
// synchronous replication returns only once a standby has confirmed it. (A transaction that only
// took a transaction id writes nothing before its commit record and waits for no standby.) True
// when it did before `stop`.
bool Commits(const std::string& uri, const std::atomic<bool>& stop) {
  PGconn* db = PQconnectdb(uri.c_str());
  bool done = false;
  if (PQstatus(db) == CONNECTION_OK && PQsendQuery(db, "INSERT INTO failover_probe VALUES (now())")) {
    while (!stop) {
      if (!PQconsumeInput(db)) break;
      if (!PQisBusy(db)) {
        PGresult* r = PQgetResult(db);
        done = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        break;
      }
      struct pollfd wait = {PQsocket(db), POLLIN, 0};
      poll(&wait, 1, 50);
    }
  }
  PQfinish(db);
  return done;
}

}  // namespace

const char* Name(Loss loss) { return loss == Loss::kKill ? "kill -9" : "switchover"; }

const char* Name(SchemaMade schema) {
  return schema == SchemaMade::kAfterStandbys ? "tables made after the standbys" : "tables made before the standbys";
}

const Submission* Failover::FirstAcceptedAfter(double since, int account) const {
  const Submission* first = nullptr;
  for (const Submission& s : submissions) {
    if (!s.accepted || s.replied <= since || (account >= 0 && s.account != (account == 1))) continue;
    if (first == nullptr || s.replied < first->replied) first = &s;
  }
  return first;
}

FailoverDrill::~FailoverDrill() {
  for (ServiceProcess& s : mServices) s.Kill9();
  mCluster.Stop();
  if (!mFolder.empty()) std::system(("rm -rf '" + mFolder + "'").c_str());
}

// With the settings of deploy/hiscore-server.conf.example but for the limits, which stay the
// defaults: behind nginx on this machine, whose X-Forwarded-For names the client.
bool FailoverDrill::StartService(int s, std::string* why) {
  std::string log = mFolder + "/service" + std::to_string(s) + ".log";
  if (!mServices[s].Start(mCluster.ServiceUri(), log, {"--trusted-proxy", "127.0.0.1"})) {
    *why = "service " + std::to_string(s) + " did not start: " + FileText(log);
    return false;
  }
  return true;
}

bool FailoverDrill::Start(SchemaMade schema, std::string* why) {
  bool standbysLater = schema == SchemaMade::kBeforeStandbys;
  if (!mCluster.Start(why, standbysLater) || !StartServices(standbysLater, why)) return false;
  // The table Run's commits go to, in a database of the cluster's own.
  int primary = mCluster.Primary();
  if (primary < 0 ||
      Value(mCluster.MemberUri(primary, "postgres"),
            "CREATE TABLE IF NOT EXISTS failover_probe (at timestamptz); SELECT 1") != "1") {
    *why = "cannot make the probe table\n" + Logs();
    return false;
  }
  return true;
}

bool FailoverDrill::StartServices(bool standbysLater, std::string* why) {
  char folder[] = "/tmp/twxtra-failover-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    *why = "cannot make a temporary folder";
    return false;
  }
  mFolder = folder;
  if (!standbysLater) {
    for (int s = 0; s < kServices; ++s) {
      if (!StartService(s, why)) return false;
    }
    return true;
  }
  // The first member alone: the services write their tables there. With synchronous_mode_strict
  // that commit waits for a standby, so the standbys are started once the tables are written
  // and wait, or once the services are up.
  std::string whyNot[kServices];
  std::atomic<int> started{0};
  bool ok[kServices] = {};
  std::thread services([&] {
    for (int s = 0; s < kServices; ++s) ok[s] = StartService(s, &whyNot[s]);
    started = 1;
  });
  auto end = Clock::now() + std::chrono::seconds(30);
  while (!started && Clock::now() < end &&
         Value(mCluster.MemberUri(0), "SELECT COUNT(*) > 0 FROM pg_stat_activity WHERE wait_event = 'SyncRep'") != "t" &&
         Value(mCluster.MemberUri(0), "SELECT to_regclass('scores') IS NOT NULL") != "t") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bool standbys = mCluster.StartStandbys(why);
  services.join();
  for (int s = 0; s < kServices; ++s) {
    if (!ok[s]) {
      *why = whyNot[s];
      return false;
    }
  }
  return standbys;
}

Failover FailoverDrill::Run(Loss loss, double before, double after, double tail) {
  Failover f;
  f.loss = loss;
  int run = mRuns++;
  auto start = Clock::now();
  auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  std::atomic<bool> stop{false};
  std::mutex lock;

  // Each client plays several players in turn, each with an address of its own and, on the even
  // clients, an account: a player sends a score every few seconds at most, within the default
  // limit of 60 a minute from one address. A password costs the service a PBKDF2 hash of 200000
  // rounds, so the account clients send less often, leaving the two cores usable.
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      bool account = c % 2 == 0;
      auto pause = std::chrono::milliseconds(account ? 1000 : 250);
      for (int i = 0; !stop; ++i) {
        int player = i % kPlayersPerClient;
        std::string name = "c" + std::to_string(c) + "p" + std::to_string(player);
        Submission s;
        s.client = c;
        s.account = account;
        s.service = (c + i) % kServices;
        ScoreToSend score(GuidText((run * kClients + c + 1) * 1000000 + i), 1000 + i, name,
                          account ? "secret-" + name : "");
        s.guid = score.guid;
        s.sent = now();
        Judge(ViaProxy(mServices[s.service].port(), SubmitTarget(score),
                       "10.1." + std::to_string(c) + "." + std::to_string(player + 1), 30),
              &s);
        s.replied = now();
        {
          std::lock_guard<std::mutex> hold(lock);
          f.submissions.push_back(s);
        }
        std::this_thread::sleep_for(pause);
      }
    });
  }
  // Set before the loss: the old primary and its postmaster.
  std::atomic<bool> lost{false};
  pid_t oldPostmaster = 0;
  threads.emplace_back([&] {
    while (!stop) {
      // Its backends end before the old primary's postmaster does, which then takes its pid file
      // with it; Patroni starts it again as a standby.
      if (lost && f.oldPrimaryGone < 0) {
        double at = now();
        if (mCluster.Postmaster(f.oldPrimary) != oldPostmaster) {
          std::lock_guard<std::mutex> hold(lock);
          f.oldPrimaryGone = at;
        }
      }
      for (int m = 0; m < PatroniCluster::kMembers; ++m) {
        Poll p;
        p.member = m;
        p.sent = now();
        p.primary = mCluster.IsPrimary(m);
        p.replied = now();
        std::lock_guard<std::mutex> hold(lock);
        f.polls.push_back(p);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::this_thread::sleep_for(std::chrono::duration<double>(before));
  f.oldPrimary = mCluster.Primary();
  oldPostmaster = f.oldPrimary >= 0 ? mCluster.Postmaster(f.oldPrimary) : 0;
  if (f.oldPrimary < 0) {
    f.why = "no primary";
    stop = true;
    for (std::thread& t : threads) t.join();
    return f;
  }
  // The first commit a member other than the old primary takes once the primary is lost.
  std::thread writes([&] {
    while (!stop && !lost) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!stop) {
      for (int m = 0; m < PatroniCluster::kMembers && !stop; ++m) {
        if (m == f.oldPrimary || mCluster.IsPrimary(m) != 1) continue;
        if (Commits(mCluster.MemberUri(m, "postgres"), stop)) {
          std::lock_guard<std::mutex> hold(lock);
          f.writable = now();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  if (loss == Loss::kKill) {
    pid_t postmaster = mCluster.Postmaster(f.oldPrimary);
    if (postmaster > 0) {
      f.lost = f.oldPrimaryGone = now();
      lost = true;
      kill(postmaster, SIGKILL);
    } else {
      f.why = "the primary's postmaster has no pid file";
    }
  } else {
    int candidate = mCluster.SynchronousStandby();
    f.lost = now();
    lost = true;
    // Patroni answers once the candidate has taken over.
    if (candidate < 0) f.why = "no synchronous standby to hand over to";
    if (candidate < 0 || !mCluster.Switchover(f.oldPrimary, candidate, &f.why)) f.lost = -1;
  }

  // Until a new primary takes writes and every client has been accepted again since, or `after` s.
  double everyAgain = -1;
  while (f.lost >= 0 && now() < f.lost + after) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (f.newPrimaryUp < 0) {
        for (const Poll& p : f.polls) {
          if (p.sent > f.lost && p.member != f.oldPrimary && p.primary == 1) {
            f.newPrimary = p.member;
            f.newPrimaryUp = p.replied;
            break;
          }
        }
      }
      if (f.writable >= 0) {
        bool all[kClients] = {};
        for (const Submission& s : f.submissions) {
          if (s.accepted && s.sent > f.writable) all[s.client] = true;
        }
        bool every = true;
        for (bool a : all) every = every && a;
        if (every && everyAgain < 0) everyAgain = now();
        if (everyAgain >= 0 && now() > everyAgain + tail) break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  writes.join();
  for (std::thread& t : threads) t.join();

  for (const Poll& p : f.polls) {
    if (p.member == f.newPrimary && p.sent > f.lost && p.primary == 0 && p.sent > f.noPrimaryUntil) {
      f.noPrimaryUntil = p.sent;
    }
  }
  return f;
}

bool FailoverDrill::Recovered(const Failover& f, double seconds, std::string* why) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const std::string primary = mCluster.MemberUri(f.newPrimary);
  const std::string old = mCluster.MemberUri(f.oldPrimary);
  std::string lsn = Value(primary, "SELECT pg_current_wal_lsn()");
  while (Clock::now() < end) {
    if (!lsn.empty() && mCluster.Formed() &&
        Value(old, "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn") == "t") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  *why = "the old primary m" + std::to_string(f.oldPrimary) + " did not replay up to " + lsn + " within " +
         std::to_string(static_cast<int>(seconds)) + " s, or the cluster was not whole again\n" + Logs();
  return false;
}

Submission FailoverDrill::Send(int service, const std::string& guid) {
  Submission s;
  s.service = service;
  s.guid = guid;
  Judge(ViaProxy(mServices[service].port(), SubmitTarget(ScoreToSend(guid, 1, "late")), "10.2.0.1", 30), &s);
  return s;
}

std::string FailoverDrill::Metrics(int service) const { return Request(mServices[service].port(), "/metrics").body; }

std::string FailoverDrill::Logs() const {
  std::string text;
  for (int s = 0; s < kServices; ++s) {
    std::string log = FileText(mFolder + "/service" + std::to_string(s) + ".log");
    text += "-- service " + std::to_string(s) + ": " + (log.size() > 1500 ? log.substr(log.size() - 1500) : log) + "\n";
  }
  return text + mCluster.Logs();
}

}  // namespace test
}  // namespace hiscore
