// The log's place: its own file, else the fallback folder's, and nothing allocated on the way,
// since the Xtra's entry guard logs just after memory has run out. A program of its own: it
// replaces the allocation functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/guid.h"
#include "core/log.h"
#include "platform/platform.h"
#include "support/failing_allocator.h"
#include "support/test_env.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class LogPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::IsolateUserFolders();
    const char s = platform::PathSeparator();
    // A folder whose name the ANSI code page cannot spell, as a player's profile may be.
    fallback = test::ProfilesFolder() + "Łukasz-" + std::string(NewGuidText().CStr()).substr(0, 6) + s;
    fs::create_directories(test::FsPath(fallback));
  }
  void TearDown() override {
    SetLogFallbackFolder(nullptr);
    std::error_code ignored;
    fs::remove(test::FsPath(platform::LogFilePath()), ignored);
    test::RemoveTree(fallback);
  }
  static std::string Read(const std::string& path) {
    if (!fs::is_regular_file(test::FsPath(path))) return "";  // none, or the folder in the log's place
    std::ifstream in(test::FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // On Windows a standard user may not create files in c:\; a folder in the file's place refuses
  // it here for anyone.
  static void LogFileRefuses() { fs::create_directory(test::FsPath(platform::LogFilePath())); }

  std::string fallback;
};

TEST_F(LogPlaceTest, TheLineGoesToTheFirstPlaceThatOpens) {
  struct Case {
    const char* what;
    bool logRefuses;
    bool fallbackSet;
    bool inLog, inFallback;
  } cases[] = {
      {"log opens", false, true, true, false},
      {"log refuses, fallback set", true, true, false, true},
      {"log refuses, no fallback", true, false, false, false},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(test::FsPath(platform::LogFilePath()), ignored);
    fs::remove(test::FsPath(fallback + "fenwold.log"), ignored);
    if (c.logRefuses) LogFileRefuses();
    SetLogFallbackFolder(c.fallbackSet ? fallback.c_str() : nullptr);
    LogWrite("a line for %s", c.what);
    std::string line = ": a line for " + std::string(c.what);  // its line feed is CR LF on Windows
    EXPECT_EQ(Read(platform::LogFilePath()).find(line) != std::string::npos, c.inLog) << c.what;
    EXPECT_EQ(Read(fallback + "fenwold.log").find(line) != std::string::npos, c.inFallback) << c.what;
  }
}

TEST_F(LogPlaceTest, NothingIsAllocatedWhereverTheLineGoes) {
  for (bool logRefuses : {false, true}) {
    std::error_code ignored;
    fs::remove(test::FsPath(platform::LogFilePath()), ignored);
    if (logRefuses) LogFileRefuses();
    SetLogFallbackFolder(fallback.c_str());
    test::FailAllocation(1);  // the first allocation fails, as memory has run out
    LogWrite("out of memory, %s", logRefuses ? "in the fallback" : "in the log");
    bool allocated = test::AllocationFailed();
    test::FailAllocation(0);
    EXPECT_FALSE(allocated) << logRefuses;
    std::string where = logRefuses ? fallback + "fenwold.log" : platform::LogFilePath();
    EXPECT_NE(Read(where).find(logRefuses ? "in the fallback" : "in the log"), std::string::npos) << where;
  }
}

}  // namespace
}  // namespace tw
