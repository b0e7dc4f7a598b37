// Which account holds a name compared without case, on each store: an account's own name and
// the names renames keep for it, folded as windows-1252 folds them, in its own game only; which
// of several, and on a database moved forward from before the names were folded in it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store_databases.h"
#include "test_store.h"

namespace hiscore {
namespace {

using test::TestStore;

class NameReadsTest : public test::StoreDatabaseTest {
 protected:
  void SetUp() override {
    test::StoreDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    store = TestStore::Open(where, &why);
    ASSERT_NE(store, nullptr) << why;
  }
  void TearDown() override {
    store.reset();
    test::StoreDatabaseTest::TearDown();
  }
  std::unique_ptr<TestStore> store;
};

TEST_P(NameReadsTest, TheAccountHoldingANameInAnyCase) {
  std::string error;
  // Œuvre, Élan and Ÿves in windows-1252; "Slur" renamed to Player1, which keeps it.
  for (const char* name : {"Cleo", "\x8Cuvre", "\xC9lan", "\x9Fves", "Slur", "Stra\xDF" "e"}) {
    ASSERT_EQ(store->AddAccount("Demo", name, "salt", "hash", 1000, &error), AddResult::kStored) << name << error;
  }
  ASSERT_EQ(store->RenameAccount("Demo", "Slur", "Player1", "offensive name", &error), 1) << error;

  struct Case {
    const char* game;
    const char* name;
    bool held;
    const char* account;
  } cases[] = {
      {"Demo", "Cleo", true, "Cleo"},
      {"Demo", "cLEO", true, "Cleo"},
      {"Demo", "\x9Cuvre", true, "\x8Cuvre"},  // œuvre
      {"Demo", "\xE9LAN", true, "\xC9lan"},    // éLAN
      {"Demo", "\xFFVES", true, "\x9Fves"},    // ÿVES
      {"Demo", "SLUR", true, "Player1"},       // kept by the rename
      {"Demo", "player1", true, "Player1"},
      {"Demo", "STRA\xDF" "E", true, "Stra\xDF" "e"},  // ß has no capital of its own
      {"Demo", "Cleopatra", false, ""},
      {"Demo", "Cle", false, ""},
      {"Demo", "elan", false, ""},             // e is not é
      {"Demo", "\x8Cuvr", false, ""},
      {"Other", "cleo", false, ""},            // another game's
  };
  for (const Case& c : cases) {
    std::string account;
    StoreStatus status = store->AccountHolding(c.game, c.name, &account);
    if (c.held) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.why();
      EXPECT_EQ(account, c.account) << c.name;
    } else {
      EXPECT_TRUE(status.notFound()) << c.name << ": " << status.why();
    }
  }
}

// Of several names that fold alike (made before names were compared without case, or in a game
// that does not compare them so): the very name asked for, then an account's own name before one
// a rename keeps, then the first by name; the same answer on every call.
TEST_P(NameReadsTest, OfNamesThatFoldAlikeTheVeryNameComesFirst) {
  std::string error;
  for (const char* name : {"Cleo", "CLEO", "Max", "MAX"}) {
    ASSERT_EQ(store->AddAccount("Demo", name, "salt", "hash", 1000, &error), AddResult::kStored) << name << error;
  }
  ASSERT_EQ(store->RenameAccount("Demo", "Max", "Maxi", "test", &error), 1) << error;  // keeps Max
  struct Case {
    const char* name;
    const char* account;
  } cases[] = {
      {"Cleo", "Cleo"}, {"CLEO", "CLEO"}, {"cleo", "CLEO"}, {"cLEO", "CLEO"},
      {"Max", "Maxi"},  // the very name, kept for the account renamed from it
      {"MAX", "MAX"},   {"max", "MAX"},  // an account's own name before a kept one
  };
  for (const Case& c : cases) {
    std::string account;
    StoreStatus status = store->AccountHolding("Demo", c.name, &account);
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.why();
    EXPECT_EQ(account, c.account) << c.name;
  }
}

// A database from before names were folded in it moves forward: its accounts, and those another
// program (sqlite3, psql) writes into it afterwards, are found in any case.
TEST_P(NameReadsTest, AccountsOfTheVersionBeforeFoldedNamesAreFound) {
  std::string error;
  ASSERT_EQ(store->AddAccount("Demo", "\xC9lan", "salt", "hash", 1000, &error), AddResult::kStored) << error;
  store.reset();
  std::string none = std::string(GetParam()) == "sqlite" ? "x''" : "''::bytea";
  auto addByHand = [&](const std::string& name) {
    return test::Exec(where, "INSERT INTO accounts (game, name, salt, hash, iterations) VALUES ('Demo', '" + name +
                                 "', " + none + ", " + none + ", 1)");
  };
  ASSERT_TRUE(test::Exec(where, "DROP INDEX accounts_by_folded; ALTER TABLE accounts DROP COLUMN folded;"
                                "UPDATE service SET value = '8' WHERE key = 'schema'"));
  ASSERT_TRUE(addByHand("Before"));
  std::string why;
  store = TestStore::Open(where, &why);
  ASSERT_NE(store, nullptr) << why;
  EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
  ASSERT_TRUE(addByHand("After"));
  for (const char* name : {"\xE9LAN", "before", "AFTER"}) {
    std::string account;
    EXPECT_TRUE(store->AccountHolding("Demo", name, &account).ok()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, NameReadsTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace hiscore
