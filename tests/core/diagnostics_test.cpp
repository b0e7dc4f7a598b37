// The diagnostics log, GUID texts and the per-user data folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/assert.h"
#include "core/data_folder.h"
#include "core/guid.h"
#include "core/log.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Each test gets user folders of its own, so the log that Log() reads back holds only what that
// test wrote.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::IsolateUserFolders(); }
  std::string Log() { return test::ReadTextFile(platform::LogFilePath()); }
};

// Weekday and month are zero-based indices (weekday 0 is Sunday, month 11 is December), and the
// day is printed with two digits, so 5 becomes "05".
TEST(LogStampTest, TwentyFourCharacters) {
  struct Case {
    int weekday, month, day, hour, minute, second, year;
    const char* expected;
  } cases[] = {
      {0, 0, 5, 9, 5, 1, 2026, "Sun Jan 05 09:05:01 2026"},
      {6, 11, 31, 23, 59, 59, 1999, "Sat Dec 31 23:59:59 1999"},
      {3, 6, 14, 0, 0, 0, 2027, "Wed Jul 14 00:00:00 2027"},
  };
  for (const Case& c : cases) {
    // 24 characters of stamp and the terminating zero.
    char out[25];
    FormatLogTimeStamp(c.weekday, c.month, c.day, c.hour, c.minute, c.second, c.year, out);
    EXPECT_STREQ(out, c.expected);
  }
}

// Times past January 2038, where a 32-bit count of seconds (the 32-bit Windows build's time_t)
// runs out, come out as they are. Each is noon UTC, so in any time zone the day is that one or
// a neighbour.
TEST(LogStampTest, TimesPast2038) {
  struct Case {
    int64_t seconds;
    int year, month, day;
  } cases[] = {
      {1797249600, 2026, 11, 14},  // 2026-12-14
      {2147601600, 2038, 0, 20},   // 2038-01-20, the day after a 32-bit count ran out
      {4116744000, 2100, 5, 15},   // 2100-06-15
  };
  // The chosen days sit well inside their months, so the year and month must match exactly in any
  // zone, while the day may move by one.
  for (const Case& c : cases) {
    std::tm local{};
    ASSERT_TRUE(platform::LocalTimeAt(c.seconds, &local)) << c.seconds;
    EXPECT_EQ(local.tm_year + 1900, c.year) << c.seconds;
    EXPECT_EQ(local.tm_mon, c.month) << c.seconds;
    EXPECT_NEAR(local.tm_mday, c.day, 1) << c.seconds;
    char out[25];
    FormatLogTimeStamp(local.tm_wday, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       local.tm_year + 1900, out);
    // The stamp ends in the four-digit year at characters 20 to 23.
    EXPECT_EQ(std::string(out).substr(20), std::to_string(c.year)) << out;
  }
}

TEST_F(DiagnosticsTest, OneLinePerCallAndAnEmptyLineAfterOwnLineFeed) {
  LogWrite("first %d", 1);
  LogWrite("HiScores parsed incorrectly\n");
  std::string log = Log();
  // Each call gives a 24-character stamp, ": ", the message and one line feed: 24+2+7+1 for "first
  // 1". The second message (27 characters) ends in its own line feed, so its line ends in 2 line
  // feeds and leaves an empty line after it.
  ASSERT_EQ(log.size(), 24u + 2 + 7 + 1 + 24 + 2 + 27 + 2) << log;
  EXPECT_EQ(log.substr(24, 10), ": first 1\n");
  EXPECT_EQ(log.substr(log.size() - 31), ": HiScores parsed incorrectly\n\n");
}

TEST_F(DiagnosticsTest, LongMessageIsCut) {
  std::string big(25000, 'm');
  LogWrite("%s", big.c_str());
  std::string log = Log();
  // The 25000-character message keeps only its first 19999 characters, followed by the stamp's
  // prefix and one line feed.
  EXPECT_EQ(log.size(), 24u + 2 + 19999 + 1);
}

TEST_F(DiagnosticsTest, FullLogIsLeftAlone) {
  {
    // A log of 100000 bytes takes no further line, so its size must not change.
    std::ofstream fill(platform::LogFilePath(), std::ios::binary);
    fill << std::string(100000, 'x');
  }
  LogWrite("dropped");
  EXPECT_EQ(fs::file_size(platform::LogFilePath()), 100000u);
}

TEST_F(DiagnosticsTest, FailedAssertionIsLoggedAndExecutionGoesOn) {
  int value = 1;
  // The failed check writes its expression and source file to the log and returns, so the lines
  // after it still run.
  TW_ASSERT(value == 2);
  std::string log = Log();
  EXPECT_NE(log.find(": ASSERT(value == 2) FAILED!! "), std::string::npos) << log;
  EXPECT_NE(log.find("diagnostics_test.cpp, "), std::string::npos) << log;
}

TEST(GuidTest, TextLayoutAndFreshness) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
  // Each group of four bytes is printed in reverse, as lowercase hex with no dashes: bytes 00 01
  // 02 03 give "03020100".
  EXPECT_STREQ(GuidText(bytes).CStr(), "03020100070605040b0a09080f0e0d0c");

  Str a = NewGuidText(), b = NewGuidText();
  EXPECT_NE(a.Compare(b), 0);
  for (const Str* g : {&a, &b}) {
    ASSERT_EQ(g->Length(), 32);
    for (int i = 0; i < 32; ++i) {
      char c = g->CharAt(i);
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << g->CStr();
    }
  }
}

TEST(GuidTest, FreshTextsDifferAlsoWhenTheSystemGivesNoGuid) {
  // The service keeps one score per GUID: a GUID that repeats loses every score after the first.
  for (bool systemFails : {false, true}) {
    // With the system's GUID source made to fail, NewGuidText must still give 1000 distinct
    // 32-character hex texts; the source is restored after the loop for later tests.
    platform::FailNewGuidForTesting(systemFails);
    std::set<std::string> seen;
    for (int n = 0; n < 1000; ++n) {
      Str g = NewGuidText();
      ASSERT_EQ(g.Length(), 32) << systemFails;
      for (int i = 0; i < 32; ++i) {
        char c = g.CharAt(i);
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << g.CStr();
      }
      ASSERT_TRUE(seen.insert(g.CStr()).second) << systemFails << " repeats " << g.CStr();
    }
  }
  platform::FailNewGuidForTesting(false);
}

class DataFolderTest : public DiagnosticsTest {
 protected:
  std::string Root() {
    std::string root;
    EXPECT_TRUE(platform::AppDataFolder(false, &root));
    return root;
  }
};

TEST_F(DataFolderTest, CreatesVendorAndGameFolders) {
  // A random suffix makes the game folder new on each run, so its creation is really tested.
  std::string game = "Game " + std::string(NewGuidText().CStr()).substr(0, 8);
  char path[260];
  ASSERT_EQ(DataFolderPath(false, game.c_str(), path, sizeof path), 0);
  std::string p(path);
  char sep = platform::PathSeparator();
  EXPECT_EQ(p.back(), sep);
  EXPECT_NE(p.find(std::string("Tovella") + sep + game + sep), std::string::npos) << p;
  EXPECT_TRUE(fs::is_directory(p));

  // A second game beside the first: "Tovella" exists already.
  std::string other = game + " two";
  ASSERT_EQ(DataFolderPath(false, other.c_str(), path, sizeof path), 0);
  EXPECT_TRUE(fs::is_directory(path));
  // p ends in a separator, so its first parent_path is the game folder and its second is the
  // vendor folder, which is removed with both games.
  fs::remove_all(fs::path(p).parent_path().parent_path());
}

TEST_F(DataFolderTest, PathTooLongReportsItsLengthAndCreatesNothing) {
  std::string root = Root();
  std::string game(300, 'g');
  char path[260];
  // Too long a path returns its needed length: the root, a separator unless the root has one,
  // "Tovella" and a separator (8), the 300-character name and the final separator; for a
  // 30-character root, 30+1+8+300+1 = 340.
  int expected = static_cast<int>(root.size() + (root.back() == platform::PathSeparator() ? 0 : 1) + 8 + 300 + 1);
  EXPECT_EQ(DataFolderPath(false, game.c_str(), path, sizeof path), expected);
  std::string vendor = root + platform::PathSeparator() + "Tovella";
  EXPECT_FALSE(fs::exists(vendor + platform::PathSeparator() + game));
}

TEST_F(DataFolderTest, RefusedArgumentsCreateNothing) {
  char path[260];
  // A null name or output buffer gives -1, as does any name that is "." or "..", holds a separator
  // or a drive colon; "a/b" must not have created folder "a".
  EXPECT_EQ(DataFolderPath(false, nullptr, path, sizeof path), -1);
  EXPECT_EQ(DataFolderPath(false, "game", nullptr, 260), -1);
  const char* leaving[] = {"..", ".", "a/b", "a\\b", "c:evil", "../../etc"};
  std::string vendor = Root() + platform::PathSeparator() + "Tovella";
  for (const char* name : leaving) {
    EXPECT_EQ(DataFolderPath(false, name, path, sizeof path), -1) << name;
  }
  EXPECT_FALSE(fs::exists(vendor + platform::PathSeparator() + "a"));
}

}  // namespace
}  // namespace tw
