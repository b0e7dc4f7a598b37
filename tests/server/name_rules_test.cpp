// Whose a name is, sent as the game sends scores to the built service: a name an account holds
// is refused without its password (in any case, a name a rename keeps included, a ban holding),
// names on the maker's blocklist are refused, and wrong passwords are limited per account, with
// a much higher count per address, so that players sharing an address do not lock each other out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "loopback_client.h"
#include "service_process.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

const char kHeld[] = "This name belongs to an account.";
const char kBlocked[] = "This name is not allowed here.";
const char kTooManyFailures[] = "Too many wrong passwords";
const char kWrongPassword[] = "hiscore.error.invalidUsernameOrPassword";
const char kBanned[] = "This account may not send scores to this game.";

bool Has(const Response& r, const std::string& part) { return r.body.find(part) != std::string::npos; }
bool IsAccepted(const Response& r) {
  return r.answered && r.status == 200 && Has(r, "<hiscore") && !Has(r, "<message>") && !Has(r, "<protocolError>");
}
// The message of a refusal, as the Xtra reads it ("" for none).
std::string Message(const Response& r) {
  size_t start = r.body.find("<message>");
  size_t end = r.body.find("</message>");
  if (start == std::string::npos || end == std::string::npos) return "";
  return r.body.substr(start + 9, end - start - 9);
}

class NameRulesTest : public ::testing::Test {
 protected:
  bool Start(const std::vector<std::string>& extra = {}) {
    db = folder.path + "/hiscore.db";
    log = folder.path + "/service.log";
    return service.Start(db, log, extra);
  }
  Response Submit(const ScoreToSend& s, const char* source = "127.0.0.1") {
    return Request(service.port(), SubmitTarget(s), 30, source);
  }
  void Admin(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"admin", "--db", db};
    all.insert(all.end(), args.begin(), args.end());
    CommandRun run = RunServerCommand(all, folder.path);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  // The all-time list of "Easy" as the Xtra reads it.
  std::string List() { return Request(service.port(), ListTarget("alltime")).body; }

  Folder folder;
  std::string db, log;
  ServiceProcess service;
  int guid = 1;
};

TEST_F(NameRulesTest, AnAccountsNameIsRefusedWithoutItsPasswordInAnyCase) {
  ASSERT_TRUE(Start());
  // Œuvre and Élan in windows-1252, as the game sends them.
  for (const char* name : {"Cleo", "\x8Cuvre", "\xC9lan", "Slur"}) {
    ASSERT_TRUE(IsAccepted(Submit({GuidText(guid++), 100, name, "secret"}))) << name;
  }
  Admin({"rename", "--game", "Demo", "--account", "Slur", "--to", "Player1"});

  struct Case {
    const char* name;
    const char* password;  // "" for an anonymous score
    const char* message;   // "" when accepted
  } cases[] = {
      {"Cleo", "", kHeld},
      {"cLEO", "", kHeld},
      {"\x9Cuvre", "", kHeld},           // œuvre: Œ folds to œ
      {"\xE9LAN", "", kHeld},            // éLAN
      {"sLUR", "", kHeld},               // the name the rename keeps for Player1
      {"player1", "", kHeld},
      {"Cleopatra", "", ""},             // held names are whole names
      {"Stranger", "", ""},
      {"Cleo", "secret", ""},
      {"CLEO", "guess", kHeld},          // no new account passing for Cleo's
      {"Slur", "secret", ""},            // the old name with the password: the account's
  };
  for (const Case& c : cases) {
    Response r = Submit({GuidText(guid++), 50, c.name, c.password});
    std::string what = std::string(c.name) + " / \"" + c.password + "\"";
    if (c.message[0] == '\0') {
      EXPECT_TRUE(IsAccepted(r)) << what << ": " << r.body;
    } else {
      EXPECT_NE(Message(r).find(c.message), std::string::npos) << what << ": " << r.body;
    }
  }

  // The ban holds: neither with the password nor without it does its player reach the board.
  Admin({"ban", "--game", "Demo", "--account", "Cleo"});
  EXPECT_NE(Message(Submit({GuidText(guid++), 999, "Cleo", "secret"})).find(kBanned), std::string::npos);
  EXPECT_NE(Message(Submit({GuidText(guid++), 999, "cleo", ""})).find(kHeld), std::string::npos);
  EXPECT_NE(Message(Submit({GuidText(guid++), 999, "Cleo", ""})).find(kHeld), std::string::npos);
  std::string list = List();
  EXPECT_EQ(list.find("score=\"999\""), std::string::npos) << list;
  EXPECT_EQ(list.find("name=\"cLEO\""), std::string::npos) << list;
  EXPECT_NE(list.find("name=\"Stranger\""), std::string::npos) << list;
}

TEST_F(NameRulesTest, AGameMayLeaveNamesOpen) {
  ASSERT_TRUE(Start({"--game", "Demo=c2VjcmV0a2V5; account-names=open"}));
  ASSERT_TRUE(IsAccepted(Submit({GuidText(guid++), 100, "Cleo", "secret"})));
  Response r = Submit({GuidText(guid++), 50, "cleo", ""});
  EXPECT_TRUE(IsAccepted(r)) << r.body;
}

TEST_F(NameRulesTest, NamesOnTheBlocklistAreRefused) {
  std::string list = folder.path + "/blocklist.txt";
  // A maker's editor writes UTF-8: "Évil" is the game's \xC9vil.
  std::ofstream(list) << "# names we will not show\nbadword\n\n  \xC3\x89vil  \r\n";
  ASSERT_TRUE(Start({"--names-blocklist", list}));
  struct Case {
    const char* name;
    const char* password;
    bool refused;
  } cases[] = {
      {"badword", "", true},
      {"xxBADWORDxx", "", true},
      {"\xE9VIL twin", "", true},   // éVIL, inside a longer name
      {"Bad Word", "", false},
      {"names we will not show", "", false},  // a comment is no name
      {"evil", "", false},          // e is not é
      {"MrBadword", "pw", true},    // with a password as well
      {"Goodie", "pw", false},
  };
  for (const Case& c : cases) {
    Response r = Submit({GuidText(guid++), 10, c.name, c.password});
    if (c.refused) {
      EXPECT_NE(Message(r).find(kBlocked), std::string::npos) << c.name << ": " << r.body;
    } else {
      EXPECT_TRUE(IsAccepted(r)) << c.name << ": " << r.body;
    }
  }
}

TEST_F(NameRulesTest, AnUnreadableBlocklistStopsTheStart) {
  std::string missing = folder.path + "/no-such-list.txt";
  EXPECT_FALSE(Start({"--names-blocklist", missing}));
  EXPECT_NE(service.exitStatus(), 0);
  std::string text = FileText(log);
  EXPECT_NE(text.find("names-blocklist"), std::string::npos) << text;
  EXPECT_NE(text.find(missing), std::string::npos) << text;
}

TEST_F(NameRulesTest, OnePlayersWrongPasswordsDoNotLockOutOthersOnTheAddress) {
  ASSERT_TRUE(Start());
  const char* school = "127.0.0.7";
  ASSERT_TRUE(IsAccepted(Submit({GuidText(guid++), 1, "ann", "secret"}, school)));
  ASSERT_TRUE(IsAccepted(Submit({GuidText(guid++), 1, "bob", "pw"}, school)));
  for (int i = 0; i < 5; ++i) {
    Response r = Submit({GuidText(guid++), 1, "ann", "guess" + std::to_string(i)}, school);
    EXPECT_NE(Message(r).find(kWrongPassword), std::string::npos) << r.body;
  }
  // Ann's account has had its five; Bob, beside her, has not.
  EXPECT_NE(Message(Submit({GuidText(guid++), 2, "ann", "secret"}, school)).find(kTooManyFailures), std::string::npos);
  Response bob = Submit({GuidText(guid++), 2, "bob", "pw"}, school);
  EXPECT_TRUE(IsAccepted(bob)) << bob.body;
  Response newcomer = Submit({GuidText(guid++), 2, "cleo", "new"}, school);
  EXPECT_TRUE(IsAccepted(newcomer)) << newcomer.body;
}

TEST_F(NameRulesTest, GuessesSpreadOverAccountsMeetTheAddressLimit) {
  ASSERT_TRUE(Start());
  // Eleven accounts, each made from an address of its own.
  for (int a = 0; a < 11; ++a) {
    std::string source = "127.0.1." + std::to_string(a + 1);
    ASSERT_TRUE(IsAccepted(Submit({GuidText(guid++), 1, "acct" + std::to_string(a), "secret"}, source.c_str())));
  }
  // From one address, five guesses at each of ten accounts: no account's limit is passed, and
  // every one is checked...
  const char* attacker = "127.0.0.9";
  int wrong = 0, limited = 0;
  for (int a = 0; a < 10; ++a) {
    for (int i = 0; i < 5; ++i) {
      Response r = Submit({GuidText(guid++), 1, "acct" + std::to_string(a), "guess" + std::to_string(i)}, attacker);
      if (Has(r, kWrongPassword)) ++wrong;
      if (Has(r, kTooManyFailures)) ++limited;
    }
  }
  EXPECT_EQ(wrong, 50);
  EXPECT_EQ(limited, 0);
  // ...and at 50 the address is refused, whichever account it tries next, even its right password.
  Response next = Submit({GuidText(guid++), 1, "acct10", "guess"}, attacker);
  EXPECT_NE(Message(next).find(kTooManyFailures), std::string::npos) << next.body;
  Response right = Submit({GuidText(guid++), 1, "acct10", "secret"}, attacker);
  EXPECT_NE(Message(right).find(kTooManyFailures), std::string::npos) << right.body;
  // Its owner, elsewhere, is not.
  EXPECT_TRUE(IsAccepted(Submit({GuidText(guid++), 1, "acct10", "secret"}, "127.0.1.11")));
}

}  // namespace
}  // namespace test
}  // namespace hiscore
