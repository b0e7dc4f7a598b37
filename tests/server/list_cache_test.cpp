// The kept score lists: what is kept, for how long, what drops it, and the memory it may use.
#include "access/list_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace hiscore {
namespace {

using std::chrono::milliseconds;

class ListCacheTest : public ::testing::Test {
 protected:
  ListCacheTest() { cache.now = [this] { return clock; }; }
  static ListCache::Key Key(const std::string& type, int64_t since = 0, int limit = 100) {
    return {"Demo", type, since, limit};
  }
  void Put(const ListCache::Key& key, const std::string& text, std::vector<std::string> accounts = {}) {
    cache.Put(key, cache.BeforeRead(), std::make_shared<const std::string>(text), std::move(accounts));
  }
  std::string Found(const ListCache::Key& key, const std::string& account = "") {
    auto text = cache.Find(key, account);
    return text ? *text : "(none)";
  }

  ListCache::Clock::time_point clock;
  ListCache cache{4096, milliseconds(1000)};
};

TEST_F(ListCacheTest, AListIsKeptByItsWholeKeyUntilItsAge) {
  Put(Key("Easy"), "easy, all time, 100");
  EXPECT_EQ(Found(Key("Easy")), "easy, all time, 100");
  for (const ListCache::Key& other : {Key("Hard"), Key("Easy", 86400), Key("Easy", 0, 10), ListCache::Key{"Other", "Easy", 0, 100}}) {
    EXPECT_EQ(Found(other), "(none)") << other.game << " " << other.type << " " << other.since << " " << other.limit;
  }
  clock += milliseconds(999);
  EXPECT_EQ(Found(Key("Easy")), "easy, all time, 100");
  clock += milliseconds(1);
  EXPECT_EQ(Found(Key("Easy")), "(none)");
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST_F(ListCacheTest, ADropTakesEveryListOfThatModeAndNoOther) {
  Put(Key("Easy"), "a");
  Put(Key("Easy", 86400), "b");
  Put(Key("Easy", 0, 10), "c");
  Put(Key("Hard"), "d");
  cache.Drop("Demo", "Easy");
  EXPECT_EQ(Found(Key("Easy")), "(none)");
  EXPECT_EQ(Found(Key("Easy", 86400)), "(none)");
  EXPECT_EQ(Found(Key("Easy", 0, 10)), "(none)");
  EXPECT_EQ(Found(Key("Hard")), "d");
}

// A read that began before a write was dropped may hold the list from before the write.
TEST_F(ListCacheTest, AListReadAcrossADropIsNotKept) {
  ListCache::Ticket before = cache.BeforeRead();
  cache.Drop("Demo", "Hard");  // any drop: the read cannot tell which writes it saw
  cache.Put(Key("Easy"), before, std::make_shared<const std::string>("old"), {});
  EXPECT_EQ(Found(Key("Easy")), "(none)");
  Put(Key("Easy"), "new");
  EXPECT_EQ(Found(Key("Easy")), "new");
}

// Its age counts from before the read: a slow read is not kept longer than a fast one.
TEST_F(ListCacheTest, AgeCountsFromBeforeTheRead) {
  ListCache::Ticket before = cache.BeforeRead();
  clock += milliseconds(700);
  cache.Put(Key("Easy"), before, std::make_shared<const std::string>("read slowly"), {});
  clock += milliseconds(300);
  EXPECT_EQ(Found(Key("Easy")), "(none)");
}

TEST_F(ListCacheTest, AnAccountOnTheListIsNotGivenTheKeptText) {
  Put(Key("Easy"), "list", {"zoe", "ann", "ann"});
  EXPECT_EQ(Found(Key("Easy"), "ann"), "(none)");
  EXPECT_EQ(Found(Key("Easy"), "zoe"), "(none)");
  EXPECT_EQ(Found(Key("Easy"), "bob"), "list");
  EXPECT_EQ(Found(Key("Easy")), "list");
}

TEST_F(ListCacheTest, MemoryIsBoundedAndTheLeastRecentlyUsedGoFirst) {
  const std::string text(1000, 'x');
  Put(Key("A"), text);
  Put(Key("B"), text);
  Put(Key("C"), text);
  EXPECT_EQ(Found(Key("A")), text);  // A is now the most recently used
  Put(Key("D"), text);               // over 4096 bytes with the keys: the oldest use goes
  EXPECT_LE(cache.bytes(), 4096u);
  EXPECT_EQ(Found(Key("B")), "(none)");
  EXPECT_EQ(Found(Key("A")), text);
  EXPECT_EQ(Found(Key("D")), text);
  Put(Key("E"), std::string(5000, 'y'));  // larger than the whole budget: not kept, nothing evicted
  EXPECT_EQ(Found(Key("E")), "(none)");
  EXPECT_EQ(Found(Key("A")), text);
  // The same list kept again replaces, not adds.
  size_t before = cache.bytes();
  Put(Key("A"), text);
  EXPECT_EQ(cache.bytes(), before);
}

// A list kept with its store's version is given, with that version, to a caller that checks it,
// for longer than the age a list is answered unchecked; never to a caller that does not check.
TEST(VersionedListCacheTest, AVersionedListIsGivenForCheckingUpToItsOwnAge) {
  ListCache::Clock::time_point clock;
  ListCache cache(4096, milliseconds(0), milliseconds(60000));
  cache.now = [&clock] { return clock; };
  ListCache::Key easy{"Demo", "Easy", 0, 100}, hard{"Demo", "Hard", 0, 100};
  cache.Put(easy, cache.BeforeRead(), std::make_shared<const std::string>("easy"), {"ann"}, "12:3");
  cache.Put(hard, cache.BeforeRead(), std::make_shared<const std::string>("hard"), {});  // no version
  std::string version;
  auto found = [&](const ListCache::Key& key, const std::string& account = "") {
    version.clear();
    auto text = cache.FindVersioned(key, account, &version);
    return text ? *text + " at " + version : "(none)";
  };
  EXPECT_EQ(cache.Find(easy, ""), nullptr) << "answered unchecked";
  EXPECT_EQ(found(easy), "easy at 12:3");
  EXPECT_EQ(found(easy, "ann"), "(none)") << "the account's rows are marked in its own reply";
  EXPECT_EQ(found(hard), "(none)");
  clock += milliseconds(59999);
  EXPECT_EQ(found(easy), "easy at 12:3");
  clock += milliseconds(1);
  EXPECT_EQ(found(easy), "(none)");
  EXPECT_EQ(cache.size(), 0u) << "too old for either use: dropped";
}

}  // namespace
}  // namespace hiscore
