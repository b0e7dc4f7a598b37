// The places of scores written together, worked out from the rows the statement read, and the
// list ends a process learns so that it need not read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/postgres_batch.h"
#include "store/rank_floors.h"

namespace hiscore {
namespace {

// The second number of a row orders equal scores, lower first. A worked case: {90, 10} has 100,
// 90/2 and 90/5 ahead of it, so it takes place 4, while {90, 4} has only 100 and 90/2 ahead and
// takes place 3.
TEST(PlacesOfInsertedTest, CountTheRowsReadAndTheOthersInsertedAhead) {
  // Rows read before the insert, in list order: best first, the older first among equals.
  const std::vector<PlacedRow> ahead = {{100, 1}, {90, 2}, {90, 5}, {80, 3}};
  // `within` is the last place asked for; a place past it is expected as 0.
  struct Case {
    const char* what;
    std::vector<PlacedRow> inserted;
    int within;
    std::vector<int> places;
  } cases[] = {
      {"above all", {{200, 10}}, 500, {1}},
      {"equal to two read, after them", {{90, 10}}, 500, {4}},
      {"below all read", {{10, 10}}, 500, {5}},
      {"two inserted, each counts the other when it is ahead", {{95, 11}, {95, 10}}, 500, {3, 2}},
      {"inserted among the equals read", {{90, 4}}, 500, {3}},
      {"further down than asked", {{85, 10}, {200, 11}}, 3, {0, 1}},
      {"at the last place asked for", {{85, 10}}, 4, {4}},
      {"no places asked for", {{200, 10}}, 0, {0}},
  };
  // Case "further down than asked": 85 is behind 100, 90 and 90, which gives place 4, past
  // `within` 3, so 0; 200 is behind nothing, so 1.
  for (const Case& c : cases) EXPECT_EQ(PlacesOfInserted(ahead, c.inserted, c.within), c.places) << c.what;
  // Rows read cut off at `within` all count: a row below them is past the places asked for.
  EXPECT_EQ(PlacesOfInserted({{100, 1}, {90, 2}}, {{50, 10}}, 2), std::vector<int>{0});
}

// Every element is double-quoted, so "" and "NULL" stay texts rather than an empty or null
// element, and quotes and backslashes inside are escaped with a backslash.
TEST(PostgresArrayTest, TextsAreQuotedAndEscaped) {
  EXPECT_EQ(TextArray({}), "{}");
  EXPECT_EQ(TextArray({"a", "", "NULL", "say \"hi\"", "back\\slash", "{,}"}),
            "{\"a\",\"\",\"NULL\",\"say \\\"hi\\\"\",\"back\\\\slash\",\"{,}\"}");
  EXPECT_EQ(TextArray({std::string("ab\0cd", 5)}), "{\"ab\"}") << "a text ends at its NUL, as a parameter does";
  // 3000000000 is past a 32-bit int, so the numbers must be held wider to print unchanged.
  EXPECT_EQ(NumberArray({1, -2, 3000000000}), "{1,-2,3000000000}");
  EXPECT_EQ(NumberArray({}), "{}");
}

class RankFloorsTest : public ::testing::Test {
 protected:
  RankFloors floors;
  // Taken once, so each Find of a test judges age against the same instant; a minute later counts
  // as too old.
  RankFloors::Clock::time_point t0 = RankFloors::Clock::now();
};

TEST_F(RankFloorsTest, AFloorHoldsForItsModeAndNoMorePlacesThanItWasReadFor) {
  EXPECT_EQ(floors.Find("Demo", "Easy", 500, t0).score, RankFloors::kNone);
  // Learns, for Demo's Easy mode read 500 places deep, the end score 80 at game version 7.
  floors.Learn("Demo", "Easy", 500, 80, 7, t0);
  RankFloors::Floor f = floors.Find("Demo", "Easy", 500, t0);
  EXPECT_EQ(f.score, 80);
  EXPECT_EQ(f.gameVersion, 7);
  EXPECT_EQ(floors.Find("Demo", "Easy", 100, t0).score, 80) << "the 500th place is no higher than the 100th";
  EXPECT_EQ(floors.Find("Demo", "Easy", 501, t0).score, RankFloors::kNone);
  EXPECT_EQ(floors.Find("Demo", "Hard", 500, t0).score, RankFloors::kNone);
  EXPECT_EQ(floors.Find("Other", "Easy", 500, t0).score, RankFloors::kNone);
  EXPECT_EQ(floors.Find("Demo", "Easy", 500, t0 + std::chrono::minutes(1)).score, RankFloors::kNone) << "too old";
}

// A lower end is ignored. Moderated at the version the floor was read at keeps it; a newer version
// drops every floor of that game, in each mode, and no other game's.
TEST_F(RankFloorsTest, AFloorOnlyRisesUntilTheGameIsModerated) {
  floors.Learn("Demo", "Easy", 500, 80, 7, t0);
  floors.Learn("Demo", "Easy", 500, 70, 7, t0);
  EXPECT_EQ(floors.Find("Demo", "Easy", 500, t0).score, 80) << "a lower end read by a statement that began earlier";
  floors.Learn("Demo", "Easy", 500, 90, 7, t0);
  EXPECT_EQ(floors.Find("Demo", "Easy", 500, t0).score, 90);
  floors.Learn("Demo", "Hard", 500, 5, 7, t0);
  floors.Learn("Other", "Easy", 500, 5, 1, t0);
  floors.Moderated("Demo", 7);
  EXPECT_EQ(floors.Find("Demo", "Easy", 500, t0).score, 90) << "the version it was read at";
  floors.Moderated("Demo", 8);
  EXPECT_EQ(floors.Find("Demo", "Easy", 500, t0).score, RankFloors::kNone);
  EXPECT_EQ(floors.Find("Demo", "Hard", 500, t0).score, RankFloors::kNone);
  EXPECT_EQ(floors.Find("Other", "Easy", 500, t0).score, 5) << "another game's";
  floors.Learn("Demo", "Easy", 500, 60, 8, t0);
  EXPECT_EQ(floors.Find("Demo", "Easy", 500, t0).score, 60) << "read after the moderation";
  floors.Clear();
  EXPECT_EQ(floors.size(), 0u);
}

// 10000 distinct modes leave at most 4096 floors, and the last one learned is still found.
TEST_F(RankFloorsTest, ModesAClientNamesCannotGrowItWithoutBound) {
  for (int i = 0; i < 10000; ++i) floors.Learn("Demo", "mode " + std::to_string(i), 500, 1, 1, t0);
  EXPECT_LE(floors.size(), 4096u);
  EXPECT_EQ(floors.Find("Demo", "mode 9999", 500, t0).score, 1);
}

}  // namespace
}  // namespace hiscore
