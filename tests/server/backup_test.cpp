// hiscore-server admin backup and restore-backup as an operator runs them, on SQLite and on a
// throw-away PostgreSQL server: a backup taken while clients submit holds every score accepted
// before it began, and a service runs on its restore; a restore refuses to write over scores
// unless told; a backup never writes over a file, never passes the database's password on a
// command line, and leaves nothing under its name when pg_dump fails; new databases are private.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "store_databases.h"
#include "test_store.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// hiscore-server admin with `args`, as a process of its own; `path` replaces PATH when given.
CommandRun Admin(std::vector<std::string> args, const std::string& path = "") {
  Folder outputs;
  args.insert(args.begin(), "admin");
  return RunServerCommand(args, outputs.path, path);
}

// The GUIDs of the scores the database holds.
std::set<std::string> StoredGuids(const std::string& where) {
  std::set<std::string> guids;
  if (Store::IsPostgres(where)) {
    for (const auto& row : Rows(where, "SELECT guid FROM scores")) guids.insert(row[0]);
    return guids;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_open_v2(where.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT guid FROM scores", -1, &q, nullptr) == SQLITE_OK) {
    while (sqlite3_step(q) == SQLITE_ROW) guids.insert(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return guids;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

int Mode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The names in a folder, but for . and ..
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  for (struct dirent* e = dir ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (dir) closedir(dir);
  return names;
}

bool Has(const Response& r, const std::string& part) { return r.body.find(part) != std::string::npos; }
bool IsAccepted(const Response& r) {
  return r.answered && r.status == 200 && Has(r, "<hiscore") && !Has(r, "<message>") && !Has(r, "<protocolError>");
}

// A second, empty database of the same kind as the case's.
std::string AnotherDatabase(const std::string& where, const Folder& folder, const std::string& name) {
  if (!Store::IsPostgres(where)) return folder.path + "/" + name + ".db";
  std::string why;
  std::string made = SharedPostgres(&why)->NewDatabase(&why);
  EXPECT_FALSE(made.empty()) << why;
  return made;
}

void AddScore(const std::string& where, int guid, int score) {
  std::string why;
  std::unique_ptr<TestStore> store = TestStore::Open(where, &why);
  ASSERT_NE(store, nullptr) << why;
  ASSERT_EQ(store->AddScore("Demo", "Easy", Score(guid, score, "ann"), &why), AddResult::kStored) << why;
}

using BackupTest = StoreDatabaseTest;

// Eight clients submit, each from addresses of its own within the default submission limit, while
// the backup is taken; the backup is restored into a new database and a service started on it.
TEST_P(BackupTest, TakenWhileClientsSubmitHoldsEveryScoreAcceptedBeforeIt) {
  Folder folder;
  ServiceProcess service;
  ASSERT_TRUE(service.Start(where, folder.path + "/service.log")) << FileText(folder.path + "/service.log");
  std::mutex mutex;
  std::map<std::string, Clock::time_point> acceptedAt;
  std::atomic<bool> stop{false};
  std::atomic<int> next{1};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      while (!stop) {
        int n = next++;
        std::string source = "127.0." + std::to_string(10 + c) + "." + std::to_string(n % 200 + 1);
        Response r = Request(service.port(), SubmitTarget({GuidText(n), n % 1000}), 30, source.c_str());
        if (IsAccepted(r)) {
          std::lock_guard<std::mutex> lock(mutex);
          acceptedAt[GuidText(n)] = Clock::now();
        }
      }
    });
  }
  auto waitFor = [&](size_t accepted) {
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(30);) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (acceptedAt.size() >= accepted) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  waitFor(200);
  std::string backup = folder.path + "/scores.backup";
  Clock::time_point began = Clock::now();
  CommandRun taken = Admin({"--db", where, "backup", "--to", backup});
  size_t acceptedBefore = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    acceptedBefore = acceptedAt.size();
  }
  waitFor(acceptedBefore + 50);  // submissions go on after it
  stop = true;
  for (auto& t : clients) t.join();
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(Mode(backup), 0600);

  std::string restored = AnotherDatabase(where, folder, "restored");
  CommandRun put = Admin({"--db", restored, "restore-backup", "--from", backup});
  ASSERT_EQ(put.status, 0) << put.err;
  std::set<std::string> stored = StoredGuids(restored);
  int before = 0, missing = 0;
  for (const auto& [guid, at] : acceptedAt) {
    if (at >= began) continue;
    ++before;
    if (stored.count(guid) == 0 && ++missing <= 5) {
      ADD_FAILURE() << "accepted before the backup, not in it: " << guid;
    }
  }
  EXPECT_EQ(missing, 0) << "of " << before;
  EXPECT_GE(before, 200);
  if (!Store::IsPostgres(where)) {
    EXPECT_EQ(Mode(restored), 0600);
  }

  ServiceProcess again;
  ASSERT_TRUE(again.Start(restored, folder.path + "/again.log")) << FileText(folder.path + "/again.log");
  Response list = Request(again.port(), ListTarget("alltime"));
  EXPECT_TRUE(list.answered && list.status == 200 && Has(list, "name=\"player\"")) << list.body.substr(0, 300);
  EXPECT_TRUE(IsAccepted(Request(again.port(), SubmitTarget({GuidText(999999), 5}))));
}

// A restore over a database holding scores is refused and leaves it as it was; with
// --overwrite-scores it puts the backup's scores in their place.
TEST_P(BackupTest, RestoreOverScoresOnlyWhenTold) {
  Folder folder;
  AddScore(where, 1, 100);
  std::string backup = folder.path + "/one.backup";
  CommandRun taken = Admin({"--db", where, "backup", "--to", backup});
  ASSERT_EQ(taken.status, 0) << taken.err;
  std::string other = AnotherDatabase(where, folder, "other");
  AddScore(other, 2, 200);

  CommandRun refused = Admin({"--db", other, "restore-backup", "--from", backup});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("holds 1 scores"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--overwrite-scores"), std::string::npos) << refused.err;
  EXPECT_EQ(StoredGuids(other), std::set<std::string>{Guid(2)});

  CommandRun told = Admin({"--db", other, "restore-backup", "--from", backup, "--overwrite-scores"});
  EXPECT_EQ(told.status, 0) << told.err;
  EXPECT_EQ(StoredGuids(other), std::set<std::string>{Guid(1)});
}

// A backup onto a name already taken is refused, and writes nothing anywhere.
TEST_P(BackupTest, NeverWritesOverAFile) {
  Folder folder;
  AddScore(where, 1, 100);
  std::string taken = folder.path + "/taken";
  {
    int fd = open(taken.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
  }
  CommandRun refused = Admin({"--db", where, "backup", "--to", taken});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists already"), std::string::npos) << refused.err;
  EXPECT_EQ(FileText(taken), "keep");
  EXPECT_EQ(Names(folder.path), std::set<std::string>{"taken"});
}

INSTANTIATE_TEST_SUITE_P(Stores, BackupTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// What a SQLite restore checks before it writes: the file is a SQLite database with the scores
// table, and intact.
TEST(SqliteRestoreTest, RefusesWhatIsNotABackupOfOurs) {
  Folder folder;
  std::string notDatabase = folder.path + "/notes.txt", otherTables = folder.path + "/other.db",
              db = folder.path + "/scores.db";
  {
    int fd = open(notDatabase.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "not a database at all, but long enough to look like one", 55), 55);
    close(fd);
  }
  ASSERT_TRUE(Exec(otherTables, "CREATE TABLE players (name TEXT)"));
  struct Case {
    std::string from, says;
  } cases[] = {
      {notDatabase, "is not a SQLite database"},
      {otherTables, "holds no scores table"},
      {folder.path + "/missing.db", "no backup file at"},
  };
  for (const Case& c : cases) {
    CommandRun refused = Admin({"--db", db, "restore-backup", "--from", c.from});
    EXPECT_EQ(refused.status, 1) << c.from;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    EXPECT_FALSE(Exists(db)) << "a refused restore made the database, from " << c.from;
  }
}

// The service's database holds password hashes: a new file is made 0600 whatever the umask lets
// through, its -wal and -shm files with it; an existing file keeps the mode its owner gave it.
TEST(PrivateDatabaseTest, NewFileIsOwnerOnlyExistingKeepsItsMode) {
  Folder folder;
  mode_t before = umask(022);
  std::string made = folder.path + "/new.db", kept = folder.path + "/kept.db";
  ASSERT_TRUE(Exec(kept, "CREATE TABLE x (y)"));
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ServiceProcess service, existing;
  bool started = service.Start(made, folder.path + "/new.log") && existing.Start(kept, folder.path + "/kept.log");
  umask(before);
  ASSERT_TRUE(started) << FileText(folder.path + "/new.log") << FileText(folder.path + "/kept.log");
  EXPECT_EQ(Mode(made), 0600);
  EXPECT_EQ(Mode(made + "-wal"), 0600);
  EXPECT_EQ(Mode(made + "-shm"), 0600);
  EXPECT_EQ(Mode(kept), 0640);
}

// pg_dump as the backup runs it, played by a script on PATH: what it is given, and what a failure
// leaves. No PostgreSQL server is needed.
TEST(PgDumpRunTest, PasswordOnlyInItsEnvironmentAndFailuresLeaveNoFile) {
  Folder folder;
  std::string bin = folder.path + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  std::string seen = folder.path + "/seen";
  const std::string db = "postgresql://hiscore:s3cret-word@127.0.0.1:5999/scores?sslmode=disable&keepalives=1";
  struct Case {
    const char* name;
    std::string script;  // the fake pg_dump's body; none: no pg_dump on PATH
    int status;
    const char* says;    // in the admin's standard error
    bool made;           // the backup file is there afterwards
  } cases[] = {
      {"succeeds",
       "printf '%s\\n' \"$@\" >" + seen + ".args; /usr/bin/env >" + seen + ".env; printf 'PGDMP archive'", 0, "", true},
      {"fails", "echo 'pg_dump: error: connection refused' >&2; printf 'PGDMP half'; exit 1", 1,
       "pg_dump: error: connection refused", false},
      {"writes no archive", "echo 'some other output'", 1, "pg_dump wrote no archive", false},
      {"missing", "", 1, "pg_dump was not found on PATH", false},
  };
  for (const Case& c : cases) {
    unlink((bin + "/pg_dump").c_str());
    if (!c.script.empty()) {
      int fd = open((bin + "/pg_dump").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
      std::string text = "#!/bin/sh\n" + c.script + "\n";
      ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }
    std::string to = folder.path + "/" + c.name + ".backup";
    CommandRun run = Admin({"--db", db, "backup", "--to", to}, bin);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(Exists(to), c.made) << c.name;
    for (const std::string& name : Names(folder.path)) {
      EXPECT_EQ(name.find(".partial-"), std::string::npos) << c.name << " left " << name;
    }
    EXPECT_EQ(run.err.find("s3cret-word"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out.find("s3cret-word"), std::string::npos) << c.name << ": " << run.out;
  }
  std::string args = FileText(seen + ".args"), env = FileText(seen + ".env");
  EXPECT_NE(args.find("--format=custom"), std::string::npos) << args;
  EXPECT_EQ(args.find("s3cret-word"), std::string::npos) << "the password on pg_dump's command line: " << args;
  EXPECT_NE(args.find("keepalives='1'"), std::string::npos) << "a part with no variable is lost: " << args;
  for (const char* variable : {"PGPASSWORD=s3cret-word\n", "PGUSER=hiscore\n", "PGHOST=127.0.0.1\n", "PGPORT=5999\n",
                               "PGDATABASE=scores\n", "PGSSLMODE=disable\n"}) {
    EXPECT_NE(env.find(variable), std::string::npos) << variable << " not in pg_dump's environment";
  }
}

}  // namespace
}  // namespace test
}  // namespace hiscore
