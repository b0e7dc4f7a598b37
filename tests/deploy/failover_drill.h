// A failover under load, for the failover test and benchmark: the Patroni cluster, two service
// processes on its multi-host address with their default limits, eight clients submitting scores
// through them as players behind nginx do, a watcher asking every member whether it is the
// primary, and the primary lost: its postmaster killed with SIGKILL, or handed over by Patroni.
// Everything seen is kept with its time, for the caller to check or print.
#pragma once

#include <string>
#include <vector>

#include "patroni_cluster.h"
#include "service_process.h"

namespace hiscore {
namespace test {

// One value of a query on `uri`, "" when it fails.
std::string Value(const std::string& uri, const std::string& sql);

struct Submission {
  int client = 0;
  int service = 0;  // which process it went to
  bool account = false;  // sent with a name and password; else anonymous
  std::string guid;
  double sent = 0, replied = 0;  // seconds since the drill started
  bool answered = false;
  int status = 0;
  bool accepted = false;
  bool message = false;  // a "message" for the game: it keeps the score and sends it again
  bool limited = false;  // the message says a limit refused it
};

struct Poll {
  int member = 0;
  double sent = 0, replied = 0;
  int primary = -1;  // PatroniCluster::IsPrimary
};

// How the primary goes.
enum class Loss { kKill, kSwitchover };
// When the service first starts, and so makes its tables: on a cluster whose standbys are there,
// or on its first member alone, the standbys then made from it.
enum class SchemaMade { kAfterStandbys, kBeforeStandbys };

const char* Name(Loss loss);
const char* Name(SchemaMade schema);

// One loss of the primary and what was seen around it.
struct Failover {
  Loss loss = Loss::kKill;
  std::vector<Submission> submissions;
  std::vector<Poll> polls;
  int oldPrimary = -1, newPrimary = -1;
  double lost = -1;            // the kill, or the switchover asked for
  double oldPrimaryGone = -1;  // the old primary's postmaster was first seen gone (killed, or stopped)
  double newPrimaryUp = -1;    // a watcher's answer first showed the new primary
  double noPrimaryUntil = -1;  // the new primary's last answer as a standby was asked for then
  double writable = -1;        // a commit on the new primary first returned (a standby confirmed it)
  std::string why;             // why the primary could not be lost

  // The first submission answered as accepted after `since`, of every kind or only with
  // (account 1) or without (0) a password; null when none.
  const Submission* FirstAcceptedAfter(double since, int account = -1) const;
};

class FailoverDrill {
 public:
  static const int kClients = 8;  // even ones send with an account, odd ones anonymously
  static const int kPlayersPerClient = 8;
  static const int kServices = 2;
  static const int kStoreSeconds = 5;  // the service's default deadline for a store call

  ~FailoverDrill();
  // The cluster and the services; false with the reason when they could not be had.
  bool Start(SchemaMade schema, std::string* why);
  // Clients submit for `before` seconds; the primary is lost; they go on until a new primary
  // takes writes and every client has been accepted again, then `tail` seconds more, or `after`
  // seconds from the loss at most.
  Failover Run(Loss loss, double before, double after, double tail);
  // Waits up to `seconds` for the cluster to be whole again, the old primary a running replica
  // that has replayed what the new one has; false with the reason.
  bool Recovered(const Failover& f, double seconds, std::string* why);

  // One anonymous score sent to a service as a player behind the proxy sends it (its times left
  // 0); and a service's /metrics page.
  Submission Send(int service, const std::string& guid);
  std::string Metrics(int service) const;

  PatroniCluster& cluster() { return mCluster; }
  const std::string& folder() const { return mFolder; }

  // The log ends of the services and the cluster, for a failure's message.
  std::string Logs() const;

 private:
  bool StartServices(bool standbysLater, std::string* why);
  bool StartService(int s, std::string* why);

  PatroniCluster mCluster;
  ServiceProcess mServices[kServices];
  std::string mFolder;
  int mRuns = 0;
};

}  // namespace test
}  // namespace hiscore
