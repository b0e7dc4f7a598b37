// Saves that fail at each step, and score files that cannot be what they should: the file already
// on disk stays loadable with all its scores, and the scores in memory reach the next good save.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "hiscore/hiscore_manager.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class SaveFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::IsolateUserFolders();
    game = "Faults " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    for (auto step : {platform::FileStep::Write, platform::FileStep::Flush, platform::FileStep::Replace})
      platform::FailFileStepForTesting(step, 0);
    if (!folder.empty()) fs::remove_all(folder);
  }
  std::unique_ptr<HiscoreManager> Make() {
    std::unique_ptr<HiscoreManager> m(HiscoreManager::Create(Str(game.c_str()), Str("c2VjcmV0a2V5"), Str("1")));
    folder = m->mDataFolder.CStr();
    return m;
  }
  // The rows a manager made now finds in the score file.
  int SavedRows() {
    auto reader = Make();
    ScoreTable* table = reader->FindTable(Str(""));
    return table ? table->count() : 0;
  }

  std::string game;
  std::string folder;
};

TEST_F(SaveFaultsTest, EveryStepOfTheSaveCanFailWithoutLoss) {
  for (auto step : {platform::FileStep::Write, platform::FileStep::Flush, platform::FileStep::Replace}) {
    auto m = Make();
    m->ClearScores();
    m->LogScore(10, Str("first"));
    ASSERT_EQ(SavedRows(), 1);
    std::remove(platform::LogFilePath().c_str());
    platform::FailFileStepForTesting(step, 1);
    m->LogScore(20, Str("while the disk fails"));
    EXPECT_NE(test::ReadTextFile(platform::LogFilePath()).find("HiScores: the score file could not be saved as "),
              std::string::npos)
        << "a failed save is logged, step " << static_cast<int>(step);
    EXPECT_EQ(SavedRows(), 1) << static_cast<int>(step);                   // the old file still loads
    EXPECT_EQ(m->FindTable(Str(""))->count(), 2) << static_cast<int>(step);  // memory kept it
    EXPECT_FALSE(fs::exists(m->ScoreFilePath().CStr() + std::string(".new")));
    m->LogScore(30, Str("after"));
    EXPECT_EQ(SavedRows(), 3) << static_cast<int>(step);
  }
}

TEST_F(SaveFaultsTest, AScoreFileThatIsAFolder) {
  auto made = Make();
  std::string path = made->ScoreFilePath().CStr();
  made.reset();
  fs::create_directory(path);
  auto m = Make();
  EXPECT_TRUE(m->mLocalTables.empty());
  m->LogScore(5, Str("kept in memory"));
  EXPECT_EQ(m->FindTable(Str(""))->count(), 1);
  EXPECT_TRUE(fs::is_directory(path));
  fs::remove(path);
  m->LogScore(6, Str("saved now"));
  EXPECT_EQ(SavedRows(), 2);
}

}  // namespace
}  // namespace tw
