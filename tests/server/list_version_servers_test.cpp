// A list's version names the server it was read on. After a failover, a list kept from the old
// primary may hold a score whose commit no standby confirmed, and the promoted standby's counts
// may come to the same numbers with other scores: its versions must not match the old ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "postgres_cluster.h"
#include "store/store.h"
#include "test_store.h"

namespace hiscore {
namespace {

using test::TestStore;

TEST(ListVersionServersTest, APromotedStandbysVersionsAreItsOwn) {
  std::string why;
  test::PostgresCluster* primary = test::SharedPostgres(&why);
  if (primary == nullptr) GTEST_SKIP() << why;
  std::string db = primary->NewDatabase(&why);
  ASSERT_FALSE(db.empty()) << why;
  std::unique_ptr<TestStore> store = TestStore::Open(db, &why);
  ASSERT_NE(store, nullptr) << why;
  StoredScore s;
  s.name = "ann";
  s.score = 10;
  s.guid = "1";
  ASSERT_EQ(store->AddScore("Demo", "Easy", s, &why), AddResult::kStored) << why;
  std::string before;
  ASSERT_TRUE(store->ListVersion("Demo", "Easy", &before, &why)) << why;

  test::PostgresCluster standby;
  ASSERT_TRUE(standby.StartStandby(*primary, &why)) << why;
  std::string standbyDb = standby.Uri(db.substr(db.rfind('/') + 1));
  ASSERT_EQ(test::Rows(standbyDb, "SELECT pg_promote()").at(0).at(0), "t");
  std::unique_ptr<TestStore> promoted = TestStore::Open(standbyDb, &why);
  ASSERT_NE(promoted, nullptr) << why;
  std::vector<StoredScore> scores;
  ASSERT_TRUE(promoted->Scores("Demo", "Easy", 0, 10, &scores, &why)) << why;
  ASSERT_EQ(scores.size(), 1u) << "the same rows";
  std::string after;
  ASSERT_TRUE(promoted->ListVersion("Demo", "Easy", &after, &why)) << why;
  EXPECT_NE(after, before);
  std::string again;
  ASSERT_TRUE(store->ListVersion("Demo", "Easy", &again, &why)) << why;
  EXPECT_EQ(again, before) << "unchanged on the same server";
}

}  // namespace
}  // namespace hiscore
