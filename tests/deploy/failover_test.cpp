// The failover of deploy/'s Patroni set-up under load, on loopback: three PostgreSQL members with
// synchronous replication, two service processes on the multi-host address with their default
// limits, eight clients submitting with accounts and anonymously as players behind nginx, and the
// primary lost twice on the same cluster: its postmaster killed with SIGKILL, then, once the old
// primary is back as a replica, handed over by a Patroni switchover. Each way the service's
// tables can come to the standbys: made after they were there, or made on the first member alone
// and copied with it. Then: every accepted submission is in the database once, none was accepted
// while no member was primary, those sent meanwhile got a message within the store deadline, no
// limit refused a player, both processes and every client were accepted again once the new
// primary took writes, and the old primary came back as a replica and caught up.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "failover_drill.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

// Bounds on what must hold, generous for a loaded two-core machine: the test's leader lock lasts
// 10 s and each member looks every second.
const double kNewPrimaryWithin = 60;     // after the loss
const double kAcceptedAgainWithin = 30;  // after the new primary takes writes
const double kAnswerWithin = FailoverDrill::kStoreSeconds + 5;
const double kRecoveredWithin = 120;
// An orphaned backend of the killed postmaster may still finish a commit its standby already
// confirmed; past this it has noticed its postmaster is gone. A switchover stops the backends.
const double kOrphansGoneAfter = 1;

// What must hold around one loss of the primary.
void CheckFailover(const FailoverDrill& drill, const Failover& f) {
  SCOPED_TRACE(Name(f.loss));
  ASSERT_GE(f.lost, 0) << "the primary was not lost: " << f.why << "\n" << drill.Logs();
  ASSERT_GE(f.newPrimaryUp, 0) << "no new primary\n" << drill.Logs();
  ASSERT_GE(f.writable, 0) << "the new primary took no writes\n" << drill.Logs();
  ASSERT_GE(f.oldPrimaryGone, 0) << "the old primary's postmaster did not stop\n" << drill.Logs();
  EXPECT_LE(f.newPrimaryUp - f.lost, kNewPrimaryWithin);
  for (const Poll& p : f.polls) {
    EXPECT_FALSE(p.sent > f.oldPrimaryGone && p.primary == 1 && p.member != f.newPrimary)
        << "member " << p.member << " was primary at " << p.sent << " s beside the new one";
  }

  int acceptedBefore = 0;
  for (const Submission& s : f.submissions) acceptedBefore += s.accepted && s.replied < f.lost;
  EXPECT_GT(acceptedBefore, 0) << "nothing was accepted before the loss\n" << drill.Logs();

  // While there was no primary: never accepted, always answered in time, with a message or 503.
  double outage = f.oldPrimaryGone + (f.loss == Loss::kKill ? kOrphansGoneAfter : 0);
  int duringOutage = 0;
  double slowest = 0;
  for (const Submission& s : f.submissions) {
    if (s.sent < outage || s.sent > f.noPrimaryUntil) continue;
    ++duringOutage;
    slowest = std::max(slowest, s.replied - s.sent);
    EXPECT_FALSE(s.accepted && s.replied <= f.noPrimaryUntil)
        << s.guid << " accepted at " << s.replied << " s, while no member was primary (until " << f.noPrimaryUntil
        << " s)";
    EXPECT_TRUE(s.answered) << s.guid << " sent at " << s.sent << " s got no answer";
    EXPECT_LE(s.replied - s.sent, kAnswerWithin) << s.guid << " sent at " << s.sent << " s";
    if (s.replied <= f.noPrimaryUntil) {
      EXPECT_TRUE(s.message || s.status == 503) << s.guid << ": status " << s.status;
    }
  }
  // A switchover may leave no primary for less than the clients' pause.
  if (f.loss == Loss::kKill) {
    EXPECT_GT(duringOutage, 0) << "no submission was sent while there was no primary";
  }

  // Every player within the default limits throughout, the database counting them or not.
  for (const Submission& s : f.submissions) {
    EXPECT_FALSE(s.limited) << s.guid << (s.account ? " (account)" : " (anonymous)") << " sent at " << s.sent
                            << " s was refused by a limit";
  }

  // Accepted again through each process and for every client, each process having found the new
  // primary by itself.
  const Submission* again = f.FirstAcceptedAfter(f.writable);
  ASSERT_NE(again, nullptr) << "nothing accepted after the new primary took writes\n" << drill.Logs();
  bool serviceAgain[FailoverDrill::kServices] = {};
  bool clientAgain[FailoverDrill::kClients] = {};
  for (const Submission& s : f.submissions) {
    if (!s.accepted || s.sent <= f.writable) continue;
    serviceAgain[s.service] = true;
    clientAgain[s.client] = true;
    EXPECT_LE(s.replied - f.writable, kAcceptedAgainWithin + FailoverDrill::kStoreSeconds) << s.guid;
  }
  for (int s = 0; s < FailoverDrill::kServices; ++s) EXPECT_TRUE(serviceAgain[s]) << "service " << s;
  for (int c = 0; c < FailoverDrill::kClients; ++c) {
    EXPECT_TRUE(clientAgain[c]) << "client " << c << (c % 2 == 0 ? " (accounts)" : " (anonymous)")
                                << " was not accepted again\n"
                                << drill.Logs();
  }
  EXPECT_LE(again->replied - f.writable, kAcceptedAgainWithin);
  std::printf("%s: m%d lost at %.1f s; new primary m%d up at %.1f s, taking writes at %.1f s; first accepted "
              "again at %.1f s: %.1f s after the loss, %.1f s after the new primary took writes; slowest answer "
              "while there was none %.1f s\n",
              Name(f.loss), f.oldPrimary, f.lost, f.newPrimary, f.newPrimaryUp, f.writable, again->replied,
              again->replied - f.lost, again->replied - f.writable, slowest);
}

class FailoverTest : public ::testing::TestWithParam<SchemaMade> {};

TEST_P(FailoverTest, AcceptedScoresSurviveAKillAndASwitchoverAndTheOldPrimaryCatchesUp) {
  std::string missing = PatroniCluster::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  FailoverDrill drill;
  std::string why;
  ASSERT_TRUE(drill.Start(GetParam(), &why)) << why;

  std::vector<Submission> all;
  Failover last;
  for (Loss loss : {Loss::kKill, Loss::kSwitchover}) {
    Failover f = drill.Run(loss, 8, kNewPrimaryWithin + kAcceptedAgainWithin, 2);
    CheckFailover(drill, f);
    if (HasFatalFailure()) return;
    all.insert(all.end(), f.submissions.begin(), f.submissions.end());
    // The old primary is a replica again (Patroni starts it as one after the crash, and makes
    // the one that handed over one) and replays everything the new primary has.
    ASSERT_TRUE(drill.Recovered(f, kRecoveredWithin, &why)) << why;
    EXPECT_EQ(drill.cluster().IsPrimary(f.oldPrimary), 0);
    last = f;
  }

  // The limits are counted in the database again, on the promoted copy of their table, once a
  // submission has had it try: counting them in each process meanwhile must not become for good.
  for (int s = 0; s < FailoverDrill::kServices; ++s) {
    Submission late = drill.Send(s, GuidText(900000000 + s));
    EXPECT_TRUE(late.accepted) << "service " << s << ": status " << late.status;
    all.push_back(late);
    std::string metrics = drill.Metrics(s);
    EXPECT_NE(metrics.find("\nhiscore_limits_counted_here 0\n"), std::string::npos)
        << "service " << s << " counts the limits itself:\n"
        << metrics.substr(std::min(metrics.size(), metrics.find("hiscore_limits_counted_here")), 400);
  }

  // Every accepted submission once in the database; nothing there that was not sent.
  std::map<std::string, int> stored;
  {
    PGconn* db = PQconnectdb(drill.cluster().MemberUri(last.newPrimary).c_str());
    PGresult* r = PQexec(db, "SELECT guid, COUNT(*) FROM scores GROUP BY guid");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(db);
    for (int i = 0; i < PQntuples(r); ++i) stored[PQgetvalue(r, i, 0)] = std::atoi(PQgetvalue(r, i, 1));
    PQclear(r);
    PQfinish(db);
  }
  std::set<std::string> sent;
  int accepted = 0;
  for (const Submission& s : all) {
    sent.insert(s.guid);
    if (!s.accepted) continue;
    ++accepted;
    EXPECT_EQ(stored[s.guid], 1) << s.guid << " accepted at " << s.replied << " s";
  }
  for (auto& row : stored) {
    EXPECT_TRUE(sent.count(row.first)) << row.first;
    EXPECT_LE(row.second, 1) << row.first;
  }
  // The last old primary, a replica now, holds every one of them too.
  ASSERT_TRUE(drill.Recovered(last, kRecoveredWithin, &why)) << why;
  EXPECT_EQ(Value(drill.cluster().MemberUri(last.oldPrimary), "SELECT COUNT(*) FROM scores"),
            std::to_string(stored.size()));
  std::printf("%s: %d submissions, %d accepted, %zu stored\n", Name(GetParam()), static_cast<int>(all.size()),
              accepted, stored.size());
}

INSTANTIATE_TEST_SUITE_P(SchemaOrders, FailoverTest,
                         ::testing::Values(SchemaMade::kAfterStandbys, SchemaMade::kBeforeStandbys),
                         [](const ::testing::TestParamInfo<SchemaMade>& info) {
                           return info.param == SchemaMade::kAfterStandbys ? "TablesMadeAfterTheStandbys"
                                                                           : "TablesMadeBeforeTheStandbys";
                         });

}  // namespace
}  // namespace test
}  // namespace hiscore
