// Submissions per second through failovers: deploy/'s Patroni cluster on loopback, two service
// processes with their default limits, eight clients (four with accounts, four anonymous) behind
// what nginx would send. Each scenario: the service's tables made after the standbys or before
// them (the standbys then made from the first member), and the primary lost by a kill -9 of its
// postmaster or by a Patroni switchover, one after the other on the same cluster. Prints one line
// per second (accepted, answered with a message, other answers, which member was primary) and the
// gaps: from the loss, and from the new primary taking writes (a commit there first returned), to
// the first score accepted again, for account and anonymous submissions. Says so and succeeds
// when patroni or etcd is not installed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "failover_drill.h"

using hiscore::test::Failover;
using hiscore::test::FailoverDrill;
using hiscore::test::Loss;
using hiscore::test::Name;
using hiscore::test::PatroniCluster;
using hiscore::test::Poll;
using hiscore::test::SchemaMade;
using hiscore::test::Submission;

namespace {

void PrintSeconds(const Failover& f) {
  double end = 0;
  for (const Submission& s : f.submissions) end = std::max(end, s.replied);
  int seconds = static_cast<int>(end) + 1;
  std::vector<int> accepted(seconds), messages(seconds), other(seconds);
  for (const Submission& s : f.submissions) {
    int t = static_cast<int>(s.replied);
    (s.accepted ? accepted : s.message ? messages : other)[t]++;
  }
  // The primary each second: the member the watcher last found to be one, "-" when none was.
  std::vector<std::string> primary(seconds, "-");
  for (int t = 0; t < seconds; ++t) {
    double last = -1;
    for (const Poll& p : f.polls) {
      if (p.replied >= t + 1 || p.replied < t) continue;
      if (p.primary == 1 && p.replied > last) {
        last = p.replied;
        primary[t] = "m" + std::to_string(p.member);
      }
    }
  }
  std::printf("second  accepted/s  message/s  other/s  primary\n");
  for (int t = 0; t < seconds; ++t) {
    const char* note = t == static_cast<int>(f.lost)       ? "   <- primary lost"
                       : t == static_cast<int>(f.writable) ? "   <- new primary takes writes"
                                                           : "";
    std::printf("%6d  %10d  %9d  %7d  %s%s\n", t, accepted[t], messages[t], other[t], primary[t].c_str(), note);
  }
}

// False when no score was accepted again.
bool PrintGaps(const char* scenario, const Failover& f) {
  std::printf("%s: lost m%d at %.1f s; new primary m%d up at %.1f s, taking writes at %.1f s (%.1f s after the "
              "loss)\n",
              scenario, f.oldPrimary, f.lost, f.newPrimary, f.newPrimaryUp, f.writable, f.writable - f.lost);
  bool again = true;
  for (int account : {1, 0}) {
    const Submission* s = f.FirstAcceptedAfter(f.noPrimaryUntil, account);
    const char* kind = account ? "account" : "anonymous";
    if (s == nullptr) {
      std::printf("  %-9s  no score was accepted again\n", kind);
      again = false;
      continue;
    }
    std::printf("  %-9s  first accepted again at %.1f s: %.2f s after the loss, %.2f s after the new primary took "
                "writes\n",
                kind, s->replied, s->replied - f.lost, s->replied - f.writable);
  }
  int limited = 0;
  for (const Submission& s : f.submissions) limited += s.limited;
  if (limited > 0) std::printf("  %d submissions refused by a limit\n", limited);
  return again;
}

}  // namespace

int main() {
  std::string missing = PatroniCluster::Missing();
  if (!missing.empty()) {
    std::printf("failover_bench: not run: %s\n", missing.c_str());
    return 0;
  }
  std::vector<std::string> summary;
  bool ok = true;
  for (SchemaMade schema : {SchemaMade::kAfterStandbys, SchemaMade::kBeforeStandbys}) {
    FailoverDrill drill;
    std::string why;
    if (!drill.Start(schema, &why)) {
      std::fprintf(stderr, "failover_bench: %s\n", why.c_str());
      return 1;
    }
    for (Loss loss : {Loss::kKill, Loss::kSwitchover}) {
      std::string scenario = std::string(Name(loss)) + ", " + Name(schema);
      // Fifteen seconds after every client is accepted again show the rate coming back.
      Failover f = drill.Run(loss, 10, 90, 15);
      if (f.lost < 0 || f.writable < 0) {
        std::fprintf(stderr, "failover_bench: %s: no failover happened: %s\n%s\n", scenario.c_str(), f.why.c_str(),
                     drill.Logs().c_str());
        return 1;
      }
      std::printf("\n== %s\n", scenario.c_str());
      PrintSeconds(f);
      ok = PrintGaps(scenario.c_str(), f) && ok;
      if (loss == Loss::kKill && !drill.Recovered(f, 120, &why)) {
        std::fprintf(stderr, "failover_bench: %s\n", why.c_str());
        return 1;
      }
    }
  }
  return ok ? 0 : 1;
}
