// Where the score file and the log go on a player's machine: profile folders the ANSI code page
// cannot spell, game names up to the longest a folder takes, and folders that refuse to be
// written, with the line a maker then finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/guid.h"
#include "hiscore/hiscore_manager.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

const char kKey[] = "c2VjcmV0a2V5";

class ScoreFilePlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::IsolateUserFolders();
    // The bare-name fallback writes into the current folder: one of the test's own.
    saved = fs::current_path();
    current = fs::temp_directory_path() / ("twplace-" + std::string(NewGuidText().CStr()));
    fs::create_directories(current);
    fs::current_path(current);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::current_path(saved);
    fs::remove_all(current, ignored);
    fs::remove(test::FsPath(platform::LogFilePath()), ignored);
    for (const std::string& made : removeAfter) test::RemoveTree(made);
  }

  // A manager for `game` (UTF-8 text, handed over as the host hands it) after a session that
  // logged one score: what a new twInitHiscores finds.
  std::unique_ptr<HiscoreManager> SessionThenNewSession(const std::string& game) {
    {
      std::unique_ptr<HiscoreManager> first(HiscoreManager::Create(Str(test::HostText(game).c_str()), Str(kKey), Str("1")));
      first->LogScore(1500, Str("level 4"));
    }
    return std::unique_ptr<HiscoreManager>(HiscoreManager::Create(Str(test::HostText(game).c_str()), Str(kKey), Str("1")));
  }
  static int ScoreCount(HiscoreManager& m) {
    ScoreTable* table = m.FindTable(m.mGameMode);
    return table != nullptr ? table->count() : 0;
  }
  // A fresh application data folder below a profile folder of that user name.
  std::string AppDataOf(const std::string& user) {
    const char s = platform::PathSeparator();
    std::string profile = test::ProfilesFolder() + user + "-" + std::string(NewGuidText().CStr()).substr(0, 6);
    removeAfter.push_back(profile);
    return profile + s + "AppData" + s + "Roaming";
  }
  static bool IsFile(const std::string& path) { return fs::is_regular_file(test::FsPath(path)); }
  static std::string ReadText(const std::string& path) {
    if (!fs::is_regular_file(test::FsPath(path))) return "";  // none, or the folder in the log's place
    std::ifstream in(test::FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path saved, current;
  std::vector<std::string> removeAfter;
};

TEST_F(ScoreFilePlaceTest, ProfileAndGameNamesOutsideTheCodePage) {
  const char s = platform::PathSeparator();
  struct Case {
    const char* user;
    const char* game;
  } cases[] = {
      {"Łukasz", "Space Miner"},  // outside code page 1252
      {"李", "Space Miner"},      // outside every single-byte code page
      {"Šárka", "Šárka"},         // a game name with characters of the code page beyond ASCII
  };
  for (const Case& c : cases) {
    std::string appData = AppDataOf(c.user);
    test::AppDataFolderAt at(appData);
    auto m = SessionThenNewSession(c.game);
    std::string folder = appData + s + "Tovella" + s + c.game + s;
    EXPECT_EQ(ScoreCount(*m), 1) << c.user;
    EXPECT_STREQ(m->mDataFolder.CStr(), folder.c_str()) << c.user;
    EXPECT_TRUE(IsFile(folder + "hiscore.dat")) << c.user;
  }
}

TEST_F(ScoreFilePlaceTest, LongGameNamesKeepTheirFolder) {
  const char s = platform::PathSeparator();
  // Lengths around where the full path of the file, then the folder itself, passes 260.
  for (size_t length : {209u, 214u, 220u, 221u, 230u}) {
    // A game of its own: what an earlier run left cannot count.
    std::string game = "Long " + std::string(NewGuidText().CStr()).substr(0, 8) + std::string(length - 13, 'g');
    auto m = SessionThenNewSession(game);
    std::string folder = m->mDataFolder.CStr();
    EXPECT_EQ(ScoreCount(*m), 1) << length;
    ASSERT_GE(folder.size(), game.size() + 2) << length;
    EXPECT_EQ(folder.substr(folder.size() - game.size() - 2), s + game + s) << length;
    EXPECT_TRUE(IsFile(folder + "hiscore.dat")) << length;
    EXPECT_FALSE(IsFile("hiscore.dat")) << length;
    removeAfter.push_back(folder);
  }
}

TEST_F(ScoreFilePlaceTest, NamesWithoutAFolderUseTheCurrentFolder) {
  struct Case {
    std::string game;
    const char* logged;
  } cases[] = {
      // What leaves its folder: the documented fallback.
      {std::string(225, 'g') + "/x", "cannot name a folder"},
      {std::string(225, 'g') + "\\x", "cannot name a folder"},
      // Longer than a file system takes for one folder's name.
      {std::string(300, 'g'), "no folder for the game"},
  };
  for (const Case& c : cases) {
    fs::remove("hiscore.dat");
    fs::remove(test::FsPath(platform::LogFilePath()));
    auto m = SessionThenNewSession(c.game);
    EXPECT_STREQ(m->mDataFolder.CStr(), "") << c.game.size();
    EXPECT_EQ(ScoreCount(*m), 1) << c.game.size();
    EXPECT_TRUE(IsFile("hiscore.dat")) << c.game.size();
    EXPECT_NE(ReadText(platform::LogFilePath()).find(c.logged), std::string::npos) << c.game.size();
  }
}

// Every pair of a log file that opens or not (on Windows a standard user may not create files in
// c:\) and a data folder that can be made or not: the scores are kept, and the line is where a
// maker looks. The profile's name holds characters of the code page beyond ASCII, so the path
// the log names must come out in the code page as well.
TEST_F(ScoreFilePlaceTest, TheLineGoesWhereItCanBeWritten) {
  const char s = platform::PathSeparator();
  const std::string game = "Logged Game";
  for (bool logRefuses : {false, true}) {
    for (bool folderRefuses : {false, true}) {
      SCOPED_TRACE(std::string(logRefuses ? "log refuses" : "log opens") + ", " +
                   (folderRefuses ? "folder refuses" : "folder opens"));
      std::string appData = AppDataOf("Šárka");
      test::AppDataFolderAt at(appData);
      std::string folder = appData + s + "Tovella" + s + game + s;
      fs::create_directories(test::FsPath(appData));
      fs::remove(test::FsPath(platform::LogFilePath()));
      fs::remove("hiscore.dat");
      fs::remove("fenwold.log");
      if (logRefuses) fs::create_directory(test::FsPath(platform::LogFilePath()));
      std::string expected;
      if (folderRefuses) {
        // A file where the vendor's folder goes.
        std::ofstream(test::FsPath(appData + s + "Tovella")) << "not a folder";
        expected = "no folder for the game \"" + game + "\"";
      } else {
        // A damaged score file, which is logged and kept aside under a name the line gives.
        fs::create_directories(test::FsPath(folder));
        std::ofstream(test::FsPath(folder + "hiscore.dat"), std::ios::binary) << "sixteen bytes!!!";
        expected = "kept as " + test::HostText(folder + "hiscore.dat.unreadable");
      }

      auto m = SessionThenNewSession(game);
      EXPECT_EQ(ScoreCount(*m), 1);
      EXPECT_TRUE(IsFile(folderRefuses ? std::string("hiscore.dat") : folder + "hiscore.dat"));

      std::string where = !logRefuses ? platform::LogFilePath() : folderRefuses ? "fenwold.log" : folder + "fenwold.log";
      EXPECT_NE(ReadText(where).find(expected), std::string::npos) << where << ":\n" << ReadText(where);
      if (!logRefuses) {
        EXPECT_FALSE(IsFile(folder + "fenwold.log"));
        EXPECT_FALSE(IsFile("fenwold.log"));
      }
      fs::remove(test::FsPath(platform::LogFilePath()));
    }
  }
}

}  // namespace
}  // namespace tw
