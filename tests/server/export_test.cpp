// hiscore-server admin export as an operator runs it: cells a spreadsheet would take for
// formulas, read back by Python's csv module; 200,000 scores exported while more arrive, each
// once; and an export stopped by SIGTERM and by its reader going away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/csv_cell.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "store/store.h"
#include "test_store.h"

namespace hiscore {
namespace test {
namespace {

const int kRows = 200000;

std::string Guid(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

// An export started as a process of its own, its standard output to `outFd`.
pid_t StartExport(const std::string& db, int outFd, const std::string& errPath) {
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(outFd, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(TW_HISCORE_SERVER_PATH, TW_HISCORE_SERVER_PATH, "admin", "--db", db.c_str(), "export", "--game", "Demo",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit status, 128 + the signal when one ended it; -1 when it has not ended within the limit
// (it is then killed).
int WaitFor(pid_t pid, double limitSeconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CsvCellTest, FormulasAreDisarmedAndNumbersKept) {
  struct Case {
    const char* text;
    const char* cell;
  } cases[] = {
      {"ann", "ann"},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+1", "'+1+1"},
      {"-1+1", "'-1+1"},
      {"@SUM(1,2)", "\"'@SUM(1,2)\""},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"-50", "-50"},
      {"+3.5", "+3.5"},
      {"-1e6", "-1e6"},
      {"-", "'-"},
      {"-.", "'-."},
      {"a,\"b\"", "\"a,\"\"b\"\"\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvCell(c.text), c.cell) << c.text;
}

class ExportCsvTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExportCsvTest, FormulaLookingNamesReadBackAsText) {
  Folder folder;
  std::string db, why;
  if (std::string(GetParam()) == "postgresql") {
    PostgresCluster* cluster = SharedPostgres(&why);
    if (cluster == nullptr) GTEST_SKIP() << why;
    db = cluster->NewDatabase(&why);
    ASSERT_FALSE(db.empty()) << why;
  } else {
    db = folder.path + "/scores.db";
  }
  const std::vector<std::string> names = {"=cmd|' /C calc'!A0", "+1+1", "@SUM(1,2)", "-2+3", "\tTab", "plain, \"quoted\""};
  {
    std::unique_ptr<TestStore> store = TestStore::Open(db, &why);
    ASSERT_NE(store, nullptr) << why;
    for (size_t i = 0; i < names.size(); ++i) {
      StoredScore s;
      s.guid = Guid(static_cast<int>(i) + 1);
      s.name = names[i];
      s.account = names[i];
      s.data = "=1+2";
      s.score = -50 - static_cast<int>(i);
      s.created = 1700000000;
      ASSERT_EQ(store->AddScore("Demo", "-mode", s, &why), AddResult::kStored) << why;
    }
  }
  std::string csvPath = folder.path + "/scores.csv";
  int out = open(csvPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = StartExport(db, out, folder.path + "/err");
  close(out);
  ASSERT_EQ(WaitFor(pid, 60), 0) << FileText(folder.path + "/err");

  std::string jsonPath = folder.path + "/rows.json";
  std::string read = "python3 -c 'import csv, json, sys; "
                     "json.dump(list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"))), "
                     "open(sys.argv[2], \"w\"))' " +
                     csvPath + " " + jsonPath;
  ASSERT_EQ(std::system(read.c_str()), 0) << "python3 could not read the export";
  nlohmann::json rows = nlohmann::json::parse(FileText(jsonPath));
  ASSERT_EQ(rows.size(), names.size() + 1) << rows.dump();
  EXPECT_EQ(rows[0][2], "name");
  for (size_t i = 0; i < names.size(); ++i) {
    const nlohmann::json& row = rows[i + 1];  // best first: the order they were stored in
    std::string expected = names[i][0] == 'p' ? names[i] : "'" + names[i];
    EXPECT_EQ(row[0], "'-mode");
    EXPECT_EQ(row[2], expected);
    EXPECT_EQ(row[3], expected);
    EXPECT_EQ(row[4], std::to_string(-50 - static_cast<int>(i))) << "a negative score stays a number";
    EXPECT_EQ(row[5], "'=1+2");
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ExportCsvTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Two hundred thousand scores (a hundred of the export's pages), made in SQLite directly (through the
// service they would take minutes).
class LargeExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new Folder();
    db = folder->path + "/large.db";
    std::string why;
    ASSERT_NE(TestStore::Open(db, &why), nullptr) << why;
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
        ") INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
        "SELECT 'Demo', CASE i % 3 WHEN 0 THEN 'Easy' WHEN 1 THEN 'Hard' ELSE '' END, printf('%032x', i), "
        "'player ' || (i % 5000), CASE WHEN i % 2 = 0 THEN 'player ' || (i % 5000) ELSE '' END, "
        "(i * 7919) % 100000, 'level=' || (i % 10), '1.0', 1700000000 + (i % 86400) FROM n";
    ASSERT_EQ(sqlite3_exec(handle, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    sqlite3_close(handle);
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static Folder* folder;
  static std::string db;
};

Folder* LargeExportTest::folder = nullptr;
std::string LargeExportTest::db;

TEST_F(LargeExportTest, EveryScoreOnceWhileScoresArrive) {
  std::string csvPath = folder->path + "/all.csv";
  int out = open(csvPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = StartExport(db, out, folder->path + "/err");
  close(out);
  // Scores arrive all along, in every mode and at every height, through a store of their own.
  std::atomic<bool> exporting{true};
  std::atomic<int> added{0};
  std::thread submitter([&] {
    std::string why;
    std::unique_ptr<TestStore> store = TestStore::Open(db, &why);
    ASSERT_NE(store, nullptr) << why;
    const char* modes[] = {"Easy", "Hard", ""};
    for (int n = kRows + 1; exporting; ++n) {
      StoredScore s;
      s.guid = Guid(n);
      s.name = "late";
      s.score = static_cast<int32_t>((int64_t{n} * 104729) % 100000);
      s.created = 1700000000;
      if (store->AddScore("Demo", modes[n % 3], s, &why) == AddResult::kStored) ++added;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int status = WaitFor(pid, 540);
  exporting = false;
  submitter.join();
  ASSERT_EQ(status, 0) << FileText(folder->path + "/err");
  EXPECT_GT(added.load(), 0) << "no score arrived during the export";

  FILE* csv = std::fopen(csvPath.c_str(), "r");
  ASSERT_NE(csv, nullptr);
  std::vector<char> seen(static_cast<size_t>(kRows) + 1, 0);
  char line[512];
  int rows = 0, late = 0, twice = 0;
  std::string previousMode;
  ASSERT_NE(std::fgets(line, sizeof line, csv), nullptr);  // the heading
  while (std::fgets(line, sizeof line, csv) != nullptr) {
    ++rows;
    // The GUID is the last column.
    const char* guid = std::strrchr(line, ',');
    int n = guid == nullptr ? 0 : static_cast<int>(std::strtol(guid + 1, nullptr, 16));
    if (n > kRows) {
      ++late;
    } else if (n >= 1 && seen[static_cast<size_t>(n)]++ != 0) {
      ++twice;
    }
  }
  std::fclose(csv);
  int missing = 0;
  for (int n = 1; n <= kRows; ++n) missing += seen[static_cast<size_t>(n)] == 0;
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_LE(late, added.load());
  EXPECT_EQ(rows, kRows + late);
}

// Reads the export from a pipe until `bytes` have come, then stops it with `stop`, which is
// given the pipe's reading end. The export's exit status, and its standard error.
int StoppedExport(const std::string& db, const std::string& folder, size_t bytes, void (*stop)(pid_t, int),
                  std::string* err) {
  // Neither end is left open in the export, so closing the reading end here closes the pipe.
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -2;
  pid_t pid = StartExport(db, pipeEnds[1], folder + "/stopped-err");
  close(pipeEnds[1]);
  std::vector<char> buffer(65536);
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = read(pipeEnds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  stop(pid, pipeEnds[0]);
  int status = WaitFor(pid, 60);
  close(pipeEnds[0]);
  *err = FileText(folder + "/stopped-err");
  return status;
}

TEST_F(LargeExportTest, SigtermStopsItAtOnceAndItsStatusSaysSo) {
  std::string err;
  // The reader stops reading: the export waits on a full pipe when the signal comes.
  int status = StoppedExport(db, folder->path, 1 << 20, [](pid_t pid, int) { kill(pid, SIGTERM); }, &err);
  EXPECT_EQ(status, 128 + SIGTERM) << err;
  EXPECT_NE(err.find("stopped by SIGTERM"), std::string::npos) << err;
}

TEST_F(LargeExportTest, AClosedPipeStopsItAndItsStatusSaysSo) {
  std::string err;
  int status = StoppedExport(db, folder->path, 1 << 20, [](pid_t, int reading) { close(reading); }, &err);
  EXPECT_EQ(status, 3) << err;
  EXPECT_NE(err.find("could not be written"), std::string::npos) << err;
}

}  // namespace
}  // namespace test
}  // namespace hiscore
