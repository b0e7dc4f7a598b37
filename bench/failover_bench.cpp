// Submissions per second through a failover: deploy/'s Patroni cluster on loopback, two service
// processes, eight clients, the primary's postmaster killed with SIGKILL after ten seconds. Prints
// one line per second (accepted, answered with a message, other answers, which member was
// primary) and the gap: from the kill, and from the new primary being up, to the first score
// accepted again. Says so and succeeds when patroni or etcd is not installed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "failover_drill.h"

using hiscore::test::FailoverDrill;
using hiscore::test::PatroniCluster;
using hiscore::test::Poll;
using hiscore::test::Submission;

int main() {
  std::string missing = PatroniCluster::Missing();
  if (!missing.empty()) {
    std::printf("failover_bench: not run: %s\n", missing.c_str());
    return 0;
  }
  FailoverDrill drill;
  std::string why;
  if (!drill.Start(&why)) {
    std::fprintf(stderr, "failover_bench: %s\n", why.c_str());
    return 1;
  }
  // Fifteen seconds after every client is accepted again show the rate coming back.
  drill.Run(10, 90, 15);
  if (drill.killed < 0 || drill.newPrimaryUp < 0) {
    std::fprintf(stderr, "failover_bench: no failover happened\n%s\n", drill.Logs().c_str());
    return 1;
  }

  double end = 0;
  for (const Submission& s : drill.submissions) end = std::max(end, s.replied);
  int seconds = static_cast<int>(end) + 1;
  std::vector<int> accepted(seconds), messages(seconds), other(seconds);
  for (const Submission& s : drill.submissions) {
    int t = static_cast<int>(s.replied);
    (s.accepted ? accepted : s.message ? messages : other)[t]++;
  }
  // The primary each second: the member the watcher last found to be one, "-" when none was.
  std::vector<std::string> primary(seconds, "-");
  for (int t = 0; t < seconds; ++t) {
    double last = -1;
    for (const Poll& p : drill.polls) {
      if (p.replied >= t + 1 || p.replied < t) continue;
      if (p.primary == 1 && p.replied > last) {
        last = p.replied;
        primary[t] = "m" + std::to_string(p.member);
      }
    }
  }
  std::printf("second  accepted/s  message/s  other/s  primary\n");
  for (int t = 0; t < seconds; ++t) {
    std::printf("%6d  %10d  %9d  %7d  %s%s\n", t, accepted[t], messages[t], other[t], primary[t].c_str(),
                t == static_cast<int>(drill.killed) ? "   <- postmaster killed" : "");
  }
  const Submission* again = drill.FirstAcceptedAfter(drill.killed + 1);
  std::printf("killed m%d at %.1f s; new primary m%d up at %.1f s (%.1f s after the kill)\n", drill.oldPrimary,
              drill.killed, drill.newPrimary, drill.newPrimaryUp, drill.newPrimaryUp - drill.killed);
  if (again != nullptr) {
    std::printf("failover gap: first score accepted again at %.1f s, %.1f s after the kill, %.1f s after the new "
                "primary was up\n",
                again->replied, again->replied - drill.killed, again->replied - drill.newPrimaryUp);
  } else {
    std::printf("failover gap: no score was accepted again\n");
    return 1;
  }
  return 0;
}
