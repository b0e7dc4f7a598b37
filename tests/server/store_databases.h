// What the store tests share: a database of either kind for each case (a SQLite file in a folder
// of its own, or a database of the shared PostgreSQL test server), scores to put in it, and SQL
// run on it as another program would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/store.h"
#include "test_store.h"

namespace hiscore {
namespace test {

// The 32-digit GUID text of n.
std::string Guid(int n);
StoredScore Score(int guid, int32_t score, const std::string& name, int64_t created = 1000);

// Runs SQL on the database behind `where`: whether it ran.
bool Exec(const std::string& where, const std::string& sql);
// The first column of the first row of a query; -1 when none.
int64_t Number(const std::string& where, const std::string& sql);

// A case run on each store ("sqlite", "postgresql"): SetUp makes `where`, an empty database of
// the kind, or skips the case when PostgreSQL cannot be had; TearDown removes what it made.
class StoreDatabaseTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string folder, where;
};

}  // namespace test
}  // namespace hiscore
