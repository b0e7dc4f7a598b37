// hiscore-server's command line: --help, --version, what it refuses, and the admin commands on
// each store.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "postgres_cluster.h"
#include "service_process.h"
#include "base/password_hasher.h"
#include "store/store.h"
#include "test_store.h"

namespace hiscore {
namespace test {
namespace {

// Each case runs the server binary with these arguments and checks its exit status: 0 for help, 2
// for a command line it refuses, 1 for a failure while carrying out a valid command.
TEST(CommandLineTest, HelpAndVersionGoToStandardOutputAndMistakesToStandardError) {
  Folder folder;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // part of standard output; "" when it must be empty
    const char* err;  // part of standard error; "" when it must be empty
  } cases[] = {
      {{"--help"}, 0, "usage: hiscore-server --listen", ""},
      {{"-h"}, 0, "hiscore-server admin --db DB remove", ""},
      {{"--version"}, 0, "hiscore-server ", ""},
      {{"--bogus"}, 2, "", "not understood: --bogus"},
      {{"--bogus", "1"}, 2, "", "unknown setting bogus"},
      {{"--help", "--version"}, 2, "", "unknown setting help"},
      {{"admin", "--db", folder.path + "/x.db", "dance", "--game", "Demo"}, 2, "", "usage:"},
      {{"admin", "--db", folder.path + "/x.db", "list", "--game", "Demo", "--colour", "red"}, 2, "",
       "unknown option --colour"},
      {{"admin", "--db", folder.path + "/missing.db", "list", "--game", "Demo"}, 1, "", "no database at"},
      {{"admin", "--help"}, 0, "export   every score", ""},
      {{"admin", "--db", folder.path + "/x.db", "list"}, 2, "", "missing --game NAME"},
      {{"admin", "list", "--game", "Demo"}, 2, "", "missing --db DB"},
      {{"admin", "--db", folder.path + "/x.db", "remove", "--game", "Demo"}, 2, "", "missing --guid GUID"},
      // A key that is no Base64 key is refused at start, and is not repeated in the message.
      {{"--db", folder.path + "/k.db", "--game", "Demo=not base64!"}, 2, "", "is not Base64"},
      {{"--db", folder.path + "/k.db", "--game", "Demo=c2VjcmV0a2V5,AAAA"}, 2, "", "number 2 decodes to zero bytes"},
      // The operator's settings: a read database only beside a PostgreSQL one, and only PostgreSQL.
      {{"--db", folder.path + "/r.db", "--db-read", "postgresql://h/db", "--game", "Demo=c2VjcmV0a2V5"}, 2, "",
       "db-read needs a PostgreSQL --db"},
      {{"--db-read", folder.path + "/r.db"}, 2, "", "db-read takes a PostgreSQL address"},
      {{"--metrics-allow", "127.0.0.1, localhost"}, 2, "", "not localhost"},
      {{"--metrics-allow", "10.0.0.0/33"}, 2, "", "metrics-allow takes IP addresses or CIDR ranges"},
      {{"--metrics-listen", "9464"}, 2, "", "metrics-listen takes HOST:PORT"},
      {{"--log-format", "xml"}, 2, "", "log-format takes text or json"},
  };
  // RunServerCommand runs the binary in the folder and returns its status and both outputs.
  for (const Case& c : cases) {
    CommandRun run = RunServerCommand(c.args, folder.path);
    // Names a case by its first one or two arguments.
    std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
    // An empty expected text means that the output must be entirely empty.
    if (*c.out == '\0') {
      EXPECT_EQ(run.out, "") << what;
    } else {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << what << ": " << run.out;
      // Help and version text must end with a newline.
      EXPECT_EQ(run.out.back(), '\n') << what;
    }
    if (*c.err == '\0') {
      EXPECT_EQ(run.err, "") << what;
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
    }
  }
  // Checked after every case has run: the admin list against a missing database must not have made
  // one.
  EXPECT_NE(access((folder.path + "/missing.db").c_str(), F_OK), 0) << "admin made a database";
}

// A port that cannot be had stops the service before it makes anything.
TEST(CommandLineTest, ABusyPortMakesNoDatabase) {
  Folder folder;
  // Binding port 0 on loopback lets the kernel pick a free port, which getsockname then reads
  // back.
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::string listenOn = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  CommandRun run = RunServerCommand({"--listen", listenOn, "--db", folder.path + "/busy.db", "--game", "Demo=c2VjcmV0a2V5"},
                      folder.path);
  // Closed only after the run, so the port stays taken for the whole time the server tries to
  // listen.
  close(taken);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot listen on " + listenOn), std::string::npos) << run.err;
  // The database file must not exist, as the listen failure has to come before the store is
  // opened.
  EXPECT_NE(access((folder.path + "/busy.db").c_str(), F_OK), 0) << "a database was made for a service that did not start";
}

// Each test runs once per store; "postgresql" needs the shared cluster, and the test is skipped
// without it.
class AdminTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (std::string(GetParam()) == "postgresql") {
      PostgresCluster* cluster = SharedPostgres(&why);
      if (cluster == nullptr) GTEST_SKIP() << why;
      db = cluster->NewDatabase(&why);
      ASSERT_FALSE(db.empty()) << why;
    } else {
      // SQLite needs only a file in the test's own folder.
      db = folder.path + "/scores.db";
    }
    // TestStore::Open takes either a file path or the PostgreSQL address from NewDatabase.
    std::unique_ptr<TestStore> store = TestStore::Open(db, &why);
    ASSERT_NE(store, nullptr) << why;
    // Names with commas and quotes exercise CSV quoting, bytes that are no UTF-8 test the
    // re-encoding, and guid 4 goes to another game.
    struct Row {
      int guid, score;
      const char* name;
      const char* account;
      const char* type;
    } rows[] = {{1, 900, "cheat", "", "Easy"}, {2, 500, "ann, \"the\" best", "ann, \"the\" best", "Easy"},
                {3, 100, "Jos\xe9", "", "Hard"}, {4, 50, "other game", "", "Easy"},
                // windows-1252's own letters (the euro sign, Œ) and an escape sequence
                {5, 300, "\x80uro \x8Cuvre\x1b[2J", "", "Easy"}};
    for (const Row& r : rows) {
      StoredScore s;
      char guid[33];
      // Gives 32 hex digits with leading zeros, so 1 becomes 31 zeros followed by 1.
      std::snprintf(guid, sizeof guid, "%032x", r.guid);
      s.guid = guid;
      s.score = r.score;
      s.name = r.name;
      s.account = r.account;
      s.data = "a,b";
      // A fixed base plus the guid gives each row its own creation time, one second apart in guid
      // order.
      s.created = 1700000000 + r.guid;
      ASSERT_EQ(store->AddScore(r.guid == 4 ? "Other" : "Demo", r.type, s, &why), AddResult::kStored) << why;
    }
  }
  // Prepends the admin subcommand and this test's database to the given arguments.
  CommandRun Admin(std::vector<std::string> args) {
    args.insert(args.begin(), {"admin", "--db", db});
    return RunServerCommand(args, folder.path);
  }
  Folder folder;
  std::string db;
};

TEST_P(AdminTest, ListRemoveAndExport) {
  CommandRun list = Admin({"list", "--game", "Demo"});
  ASSERT_EQ(list.status, 0) << list.err;
  // A row is place, score, mode, name, account ("-" when empty), creation time and guid, separated
  // by tabs; cheat's 900 is first in Easy.
  EXPECT_NE(list.out.find("1\t900\tEasy\tcheat\t-\t2023-11-14T22:13:21Z\t00000000000000000000000000000001"),
            std::string::npos)
      << list.out;
  // Places count within each mode; names read as windows-1252, only control bytes escaped.
  for (const char* row :
       {"\n1\t100\tHard\tJos\xc3\xa9\t-\t", "\n3\t300\tEasy\t\xe2\x82\xacuro \xc5\x92uvre\\x1b[2J\t-\t"}) {
    EXPECT_NE(list.out.find(row), std::string::npos) << row << " in " << list.out;
  }
  // Guid 4 was stored for game Other, so it never shows under Demo.
  EXPECT_EQ(list.out.find("other game"), std::string::npos);
  // With a limit of 1 in Easy only cheat's 900 is listed, so ann's 500 is absent.
  CommandRun limited = Admin({"list", "--game", "Demo", "--mode", "Easy", "--limit", "1"});
  EXPECT_EQ(limited.out.find("ann"), std::string::npos) << limited.out;

  // A removal is reported on standard error as a log line naming the score, its player and the
  // reason.
  CommandRun removed = Admin({"remove", "--game", "Demo", "--guid", "00000000000000000000000000000001", "--reason", "too high"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.err.find("admin: removed score 00000000000000000000000000000001 of game Demo: 900 by cheat"),
            std::string::npos)
      << removed.err;
  EXPECT_NE(removed.err.find("reason: too\\x20high"), std::string::npos) << "as every value in the log";
  // A guid that is already removed fails with status 1.
  CommandRun again = Admin({"remove", "--game", "Demo", "--guid", "00000000000000000000000000000001"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no score"), std::string::npos);
  EXPECT_EQ(Admin({"list", "--game", "Demo"}).out.find("cheat"), std::string::npos);

  CommandRun csv = Admin({"export", "--game", "Demo"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The export uses CRLF line ends, quotes fields with commas or quotes and doubles the quotes
  // inside; rows go by mode and then by score, the removed score is missing, control bytes stay
  // raw, and rank, version and submitted are empty.
  EXPECT_EQ(csv.out,
            "mode,rank,name,account,score,data,version,submitted,created,guid\r\n"
            "Easy,,\"ann, \"\"the\"\" best\",\"ann, \"\"the\"\" best\",500,\"a,b\",,,2023-11-14T22:13:22Z,"
            "00000000000000000000000000000002\r\n"
            "Easy,,\xe2\x82\xacuro \xc5\x92uvre\x1b[2J,,300,\"a,b\",,,2023-11-14T22:13:25Z,"
            "00000000000000000000000000000005\r\n"
            "Hard,,Jos\xc3\xa9,,100,\"a,b\",,,2023-11-14T22:13:23Z,00000000000000000000000000000003\r\n");
}

// The steps run in order and each one depends on the state the earlier ones left.
TEST_P(AdminTest, ModerationCommandsActAreLoggedAndUndone) {
  // An account with a password, to rename and give a new one.
  {
    std::string why;
    std::unique_ptr<TestStore> store = TestStore::Open(db, &why);
    ASSERT_NE(store, nullptr) << why;
    // The account shares its name with the name on score 2, so removing the account takes that one
    // score.
    ASSERT_EQ(store->AddAccount("Demo", "ann, \"the\" best", "salt", "hash", 1000, &why), AddResult::kStored) << why;
  }
  const std::string ann = "ann, \"the\" best";
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* out;  // in standard output, or null
    const char* err;  // in standard error, or null
  } steps[] = {
      {{"remove-account", "--game", "Demo", "--account", ann, "--reason", "spam"}, 0, "removed 1 scores of account",
       "admin: removed 1 scores"},
      {{"reset", "--game", "Demo", "--mode", "Hard"}, 2, nullptr, "missing --confirm GAME"},
      {{"reset", "--game", "Demo", "--mode", "Hard", "--confirm", "Other"}, 2, nullptr, "must repeat the game's name"},
      {{"reset", "--game", "Demo", "--mode", "Hard", "--confirm", "Demo"}, 0, "removed 1 scores of mode Hard", nullptr},
      {{"removals", "--game", "Demo"}, 0, "\treset\tHard\t1\t", nullptr},
      {{"removals", "--game", "Demo"}, 0, "\tremove-account\tann, \"the\" best\t1\tspam\t", nullptr},
      {{"restore", "--game", "Demo", "--id", "1", "--reason", "appeal"}, 0, "restored 1 scores of removal 1", nullptr},
      // Every id removals shows gets an answer that says what became of it.
      {{"restore", "--game", "Demo", "--id", "1"}, 1, nullptr, "removal 1 of game Demo was restored at 20"},
      {{"reset", "--game", "Demo", "--mode", "None", "--confirm", "Demo"}, 0, "removed 0 scores of mode None of game "
       "Demo (removal 4)", nullptr},
      {{"removals", "--game", "Demo"}, 0, "\n4\t", nullptr},
      {{"restore", "--game", "Demo", "--id", "4"}, 1, nullptr, "removal 4 of game Demo took no scores"},
      {{"restore", "--game", "Demo", "--id", "3"}, 1, nullptr, "no removal 3 of game Demo: removals lists"},
      {{"ban", "--game", "Demo", "--account", ann}, 0, "banned account", "admin: banned"},
      {{"ban", "--game", "Demo", "--account", ann}, 0, "was banned already", nullptr},
      {{"unban", "--game", "Demo", "--account", ann}, 0, "lifted the ban", nullptr},
      {{"rename", "--game", "Demo", "--account", ann, "--to", "ann"}, 0, "renamed account", nullptr},
      {{"rename", "--game", "Demo", "--account", "nobody", "--to", "x"}, 1, nullptr, "no account"},
      // The old name is kept for the account, and is no account to act on.
      {{"ban", "--game", "Demo", "--account", ann}, 1, nullptr, "is the old name of account ann"},
      {{"remove-account", "--game", "Demo", "--account", ann}, 1, nullptr, "give --account ann"},
      {{"set-password", "--game", "Demo", "--account", ann}, 1, nullptr, "kept for it since a rename"},
      {{"set-password", "--game", "Demo", "--account", "ann"}, 2, nullptr, "it was empty"},  // no standard input
      {{"list", "--game", "Demo"}, 0, "\tann\tann\t", nullptr},
  };
  // Each step is labelled by its subcommand and its last argument.
  for (const Step& step : steps) {
    CommandRun ran = Admin(step.args);
    std::string what = step.args[0] + " " + step.args.back();
    EXPECT_EQ(ran.status, step.status) << what << ": " << ran.err;
    // A null text skips the check of that output.
    if (step.out != nullptr) {
      EXPECT_NE(ran.out.find(step.out), std::string::npos) << what << ": " << ran.out;
    }
    if (step.err != nullptr) {
      EXPECT_NE(ran.err.find(step.err), std::string::npos) << what << ": " << ran.err;
    }
  }
  // The new password comes on standard input, and works.
  std::string input = folder.path + "/password";
  // The file ends with a newline; the hash check below expects the password without it.
  std::FILE* file = std::fopen(input.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("new secret\n", file);
  std::fclose(file);
  // Run through the shell so the password file can be its standard input; the database is quoted
  // because a PostgreSQL address may hold characters the shell would treat specially.
  std::string command = std::string(TW_HISCORE_SERVER_PATH) + " admin --db '" + db +
                        "' set-password --game Demo --account ann < " + input + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::string why, salt, hash;
  int iterations = 0;
  std::unique_ptr<TestStore> store = TestStore::Open(db, &why);
  ASSERT_NE(store, nullptr) << why;
  // The account is looked up under its new name after the rename.
  ASSERT_EQ(store->Account("Demo", "ann", &salt, &hash, &iterations), 1);
  // The hash is recomputed from the stored salt and iterations and must match the one that
  // set-password stored.
  EXPECT_EQ(hash, HashPassword("new secret", salt, iterations));

  CommandRun help = Admin({"--help"});
  // Every moderation command must be listed in the admin help with its usage prefix.
  for (const char* command : {"remove-account", "ban", "unban", "removals", "restore", "reset", "rename", "set-password"}) {
    EXPECT_NE(help.out.find(std::string("admin --db DB ") + command), std::string::npos)
        << command << " or in the help's " << help.out;
  }
}

// The name function makes each store's name the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, AdminTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace test
}  // namespace hiscore
