// Which account holds a name compared without case, on each store: an account's own name and
// the names renames keep for it, folded as windows-1252 folds them, in its own game only.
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

INSTANTIATE_TEST_SUITE_P(Stores, NameReadsTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace hiscore
