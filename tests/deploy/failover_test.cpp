// The failover of deploy/'s Patroni set-up under load, on loopback: three PostgreSQL members with
// synchronous replication, two service processes on the multi-host address, eight clients
// submitting, and the primary's postmaster killed with SIGKILL. Then: every accepted submission
// is in the database once, none was accepted while no member was primary, those sent meanwhile
// got a message within the store deadline, both processes found the new primary by themselves,
// and the old primary came back as a replica and caught up.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "failover_drill.h"

namespace hiscore {
namespace test {
namespace {

// One value of a query, "" when it fails.
std::string Value(const std::string& uri, const std::string& sql) {
  PGconn* db = PQconnectdb(uri.c_str());
  PGresult* r = PQexec(db, sql.c_str());
  std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(db);
  return value;
}

// Bounds on what must hold, generous for a loaded two-core machine: the test's leader lock lasts
// 10 s and each member looks every second.
const double kNewPrimaryWithin = 60;     // after the kill
const double kAcceptedAgainWithin = 30;  // after the new primary is up
const double kAnswerWithin = FailoverDrill::kStoreSeconds + 5;
// An orphaned backend of the killed postmaster may still finish a commit its standby already
// confirmed; past this it has noticed its postmaster is gone.
const double kOrphansGoneAfter = 1;

TEST(FailoverTest, AcceptedScoresSurviveThePrimarysLossAndTheOldPrimaryCatchesUp) {
  std::string missing = PatroniCluster::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  FailoverDrill drill;
  std::string why;
  ASSERT_TRUE(drill.Start(&why)) << why;

  drill.Run(8, kNewPrimaryWithin + kAcceptedAgainWithin, 2);
  ASSERT_GE(drill.killed, 0) << "no primary to kill\n" << drill.Logs();
  ASSERT_GE(drill.newPrimaryUp, 0) << "no new primary\n" << drill.Logs();
  EXPECT_LE(drill.newPrimaryUp - drill.killed, kNewPrimaryWithin);
  for (const Poll& p : drill.polls) {
    EXPECT_FALSE(p.sent > drill.killed && p.primary == 1 && p.member != drill.newPrimary)
        << "member " << p.member << " was primary at " << p.sent << " s beside the new one";
  }

  int acceptedBefore = 0;
  for (const Submission& s : drill.submissions) acceptedBefore += s.accepted && s.replied < drill.killed;
  EXPECT_GT(acceptedBefore, 0) << "nothing was accepted before the kill\n" << drill.Logs();

  // While there was no primary: never accepted, always answered in time, with a message or 503.
  int duringOutage = 0;
  double slowest = 0;
  for (const Submission& s : drill.submissions) {
    if (s.sent < drill.killed + kOrphansGoneAfter || s.sent > drill.noPrimaryUntil) continue;
    ++duringOutage;
    slowest = std::max(slowest, s.replied - s.sent);
    EXPECT_FALSE(s.accepted && s.replied <= drill.noPrimaryUntil)
        << s.guid << " accepted at " << s.replied << " s, while no member was primary (until "
        << drill.noPrimaryUntil << " s)";
    EXPECT_TRUE(s.answered) << s.guid << " sent at " << s.sent << " s got no answer";
    EXPECT_LE(s.replied - s.sent, kAnswerWithin) << s.guid << " sent at " << s.sent << " s";
    if (s.replied <= drill.noPrimaryUntil) {
      EXPECT_TRUE(s.message || s.status == 503) << s.guid << ": status " << s.status;
    }
  }
  EXPECT_GT(duringOutage, 0) << "no submission was sent while there was no primary";

  // Accepted again through each process, each having found the new primary by itself.
  const Submission* again = drill.FirstAcceptedAfter(drill.newPrimaryUp);
  ASSERT_NE(again, nullptr) << "nothing accepted after the new primary was up\n" << drill.Logs();
  EXPECT_LE(again->replied - drill.newPrimaryUp, kAcceptedAgainWithin);
  bool serviceAgain[FailoverDrill::kServices] = {};
  for (const Submission& s : drill.submissions) {
    if (s.accepted && s.sent > drill.newPrimaryUp) serviceAgain[s.service] = true;
  }
  for (int s = 0; s < FailoverDrill::kServices; ++s) EXPECT_TRUE(serviceAgain[s]) << "service " << s;
  std::printf("primary killed at %.1f s; new primary m%d seen at %.1f s (standby until %.1f s); first accepted "
              "again at %.1f s: %.1f s after the kill, %.1f s after the new primary was seen; slowest answer while "
              "there was none %.1f s\n",
              drill.killed, drill.newPrimary, drill.newPrimaryUp, drill.noPrimaryUntil, again->replied,
              again->replied - drill.killed, again->replied - drill.newPrimaryUp, slowest);

  // Every accepted submission once in the database; nothing there that was not sent.
  std::map<std::string, int> stored;
  {
    PGconn* db = PQconnectdb(drill.cluster().MemberUri(drill.newPrimary).c_str());
    PGresult* r = PQexec(db, "SELECT guid, COUNT(*) FROM scores GROUP BY guid");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(db);
    for (int i = 0; i < PQntuples(r); ++i) stored[PQgetvalue(r, i, 0)] = std::atoi(PQgetvalue(r, i, 1));
    PQclear(r);
    PQfinish(db);
  }
  std::set<std::string> sent;
  int accepted = 0;
  for (const Submission& s : drill.submissions) {
    sent.insert(s.guid);
    if (!s.accepted) continue;
    ++accepted;
    EXPECT_EQ(stored[s.guid], 1) << s.guid << " accepted at " << s.replied << " s";
  }
  for (auto& row : stored) {
    EXPECT_TRUE(sent.count(row.first)) << row.first;
    EXPECT_LE(row.second, 1) << row.first;
  }

  // The old primary is a replica again (Patroni starts it as one after the crash) and replays
  // everything the new primary has.
  const std::string primary = drill.cluster().MemberUri(drill.newPrimary);
  const std::string old = drill.cluster().MemberUri(drill.oldPrimary);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string lsn = Value(primary, "SELECT pg_current_wal_lsn()");
  ASSERT_FALSE(lsn.empty());
  bool caughtUp = false;
  while (std::chrono::steady_clock::now() < end) {
    if (drill.cluster().IsRunningReplica(drill.oldPrimary) &&
        Value(old, "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn") == "t") {
      caughtUp = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(caughtUp) << "the old primary did not replay up to " << lsn << "\n" << drill.Logs();
  EXPECT_EQ(drill.cluster().IsPrimary(drill.oldPrimary), 0);
  EXPECT_EQ(Value(old, "SELECT COUNT(*) FROM scores"), std::to_string(stored.size()));
  std::printf("%d submissions, %d accepted, %zu stored; the old primary m%d caught up to %s\n",
              static_cast<int>(drill.submissions.size()), accepted, stored.size(), drill.oldPrimary, lsn.c_str());
}

}  // namespace
}  // namespace test
}  // namespace hiscore
