// A failover under load, for the failover test and benchmark: the Patroni cluster, two service
// processes on its multi-host address, eight clients submitting scores through them, a watcher
// asking every member whether it is the primary, and a kill -9 of the primary's postmaster.
// Everything seen is kept with its time, for the caller to check or print.
#pragma once

#include <string>
#include <vector>

#include "patroni_cluster.h"
#include "service_process.h"

namespace hiscore {
namespace test {

struct Submission {
  int client = 0;
  int service = 0;  // which process it went to
  std::string guid;
  double sent = 0, replied = 0;  // seconds since the drill started
  bool answered = false;
  int status = 0;
  bool accepted = false;
  bool message = false;  // a "message" for the game: it keeps the score and sends it again
};

struct Poll {
  int member = 0;
  double sent = 0, replied = 0;
  int primary = -1;  // PatroniCluster::IsPrimary
};

class FailoverDrill {
 public:
  static const int kClients = 8;
  static const int kServices = 2;
  static const int kStoreSeconds = 5;  // the service's default deadline for a store call

  ~FailoverDrill();
  // The cluster and the services; false with the reason when they could not be had.
  bool Start(std::string* why);
  // Clients submit for `before` seconds; the primary's postmaster is killed; they go on until a
  // new primary is up and every client has been accepted again, then `tail` seconds more, or
  // `after` seconds from the kill at most.
  void Run(double before, double after, double tail);

  PatroniCluster& cluster() { return mCluster; }
  const std::string& folder() const { return mFolder; }

  // What happened.
  std::vector<Submission> submissions;
  std::vector<Poll> polls;
  int oldPrimary = -1, newPrimary = -1;
  double killed = -1;
  double newPrimaryUp = -1;    // when a watcher's answer first showed the new primary
  double noPrimaryUntil = -1;  // the new primary's last answer as a standby was asked for then

  // The first accepted submission sent after `since`; null when none.
  const Submission* FirstAcceptedAfter(double since) const;
  // The log ends of the services and the cluster, for a failure's message.
  std::string Logs() const;

 private:
  PatroniCluster mCluster;
  ServiceProcess mServices[kServices];
  std::string mFolder;
};

}  // namespace test
}  // namespace hiscore
