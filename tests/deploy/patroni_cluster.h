// A throw-away PostgreSQL cluster of three members under Patroni, with one etcd member, all on
// 127.0.0.1 with data in a temporary folder, made from deploy/render-patroni with the short
// times a test needs. Patroni and PostgreSQL run as the `postgres` user when the test runs as
// root. Removed again at the end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hiscore {
namespace test {

class PatroniCluster {
 public:
  static const int kMembers = 3;

  PatroniCluster() = default;
  ~PatroniCluster();  // Stop()
  PatroniCluster(const PatroniCluster&) = delete;
  PatroniCluster& operator=(const PatroniCluster&) = delete;

  // Why a cluster cannot be had on this machine (a program or the postgres user is missing);
  // empty when it can.
  static std::string Missing();
  // Starts etcd and the three members and waits until one is primary and another its
  // synchronous standby. False with the reason (and the logs' ends) when that did not happen.
  // With `standbysLater`, starts only the first member and waits until it is primary; then
  // StartStandbys makes the other two from it, as an operator adding servers to a running one.
  bool Start(std::string* why, bool standbysLater = false);
  bool StartStandbys(std::string* why);
  void Stop();

  // The service's address: every member, the primary picked by libpq, as the role the cluster's
  // first start made.
  std::string ServiceUri() const;
  // A superuser connection to one member, whatever its role.
  std::string MemberUri(int member, const std::string& database = "hiscore") const;

  // The member whose PostgreSQL answers as a primary (not in recovery), -1 when none does.
  int Primary() const;
  // 1 when the member's PostgreSQL answers and is a primary, 0 when it answers and is in
  // recovery, -1 when it does not answer.
  int IsPrimary(int member) const;
  // What Patroni's REST API says of a member: 200 from GET /replica when it is a running replica.
  bool IsRunningReplica(int member) const;
  // The member's postmaster, from its pid file; 0 when it has none.
  pid_t Postmaster(int member) const;
  // The member Patroni's REST API names the synchronous standby (200 from GET /sync); -1 when none.
  int SynchronousStandby() const;
  // One primary, two running replicas, one of them synchronous.
  bool Formed() const;
  // Asks the leader's Patroni to hand over to `candidate` (POST /switchover), as `patronictl
  // switchover` does. False with Patroni's answer when it refused.
  bool Switchover(int leader, int candidate, std::string* why) const;

  // The ends of every log, for a failure's message.
  std::string Logs() const;

 private:
  pid_t Spawn(const std::vector<std::string>& args, const std::string& log, bool asPostgres) const;
  bool Bootstrapped() const;
  bool WaitFor(bool formed, std::string* why);
  bool StartMember(int member, bool asPostgres, std::string* why);

  std::string mFolder;
  pid_t mEtcd = -1;
  int mEtcdPort = 0;
  pid_t mPatroni[kMembers] = {-1, -1, -1};
  int mPgPort[kMembers] = {};
  int mRestPort[kMembers] = {};
};

}  // namespace test
}  // namespace hiscore
