// Submissions under the name an account had before a moderator renamed it: the name is still the
// account's, so its password sends scores under the account's name now, with its ban; any other
// password is a wrong one.
#include "service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/data_cipher.h"
#include "core/xml_node.h"
#include "test_store.h"

namespace hiscore {
namespace {

using test::TestStore;

// Key used both to encrypt each submission and, through the service's game table, to decrypt it
// for "Demo"; the two must match or every submission fails to decode.
const char kKey[] = "c2VjcmV0a2V5";

// Encrypts in two passes: the first call gets no output buffer and returns the size needed, the
// second writes into a string of that size.
std::string Encrypt(const std::string& document) {
  tw::DataCipher cipher{tw::Str(kKey)};
  int n = static_cast<int>(document.size());
  int size = cipher.Encrypt(document.data(), n, nullptr, 0, true);
  std::string text(static_cast<size_t>(size), '\0');
  cipher.Encrypt(document.data(), n, text.data(), size, true);
  return text.c_str();
}

// Zero-padded 32-digit lowercase hex, so Guid(101) is thirty zeros followed by "65"; the 33-byte
// buffer leaves room for the terminator.
std::string Guid(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

std::string ScoreDocument(int guid, int score, const std::string& name, const std::string& password) {
  tw::XmlNode s("score");
  s.SetAttribute("guid", Guid(guid).c_str());
  s.SetAttribute("name", name.c_str());
  // An empty password leaves out the attribute entirely, which is how a case sends a name with no
  // password at all.
  if (!password.empty()) s.SetAttribute("password", password.c_str());
  s.SetAttribute("type", "Easy");
  s.SetAttribute("game", "Demo");
  s.SetAttribute("score", score);
  s.SetAttribute("data", "level=3");
  s.SetAttribute("ver", "1.0");
  return "<?xml version=\"1.0\"?>\n" + std::string(s.ToText().CStr());
}

class RenamedAccountTest : public ::testing::Test {
 protected:
  RenamedAccountTest() : store(OpenStore()), hasher(1, 16), service(store.get(), &hasher, {{"Demo", kKey}}) {
    service.passwordIterations = 1000;
  }
  static std::unique_ptr<TestStore> OpenStore() {
    std::string why;
    return TestStore::Open(":memory:", &why);
  }
  std::string Submit(int guid, int score, const std::string& name, const std::string& password) {
    return service.HandleAndWait({{"action", "submit"}, {"game", "Demo"}, {"lang", "en"}, {"ver", "1.0"},
                                  {"score", Encrypt(ScoreDocument(guid, score, name, password))}});
  }
  // The stored score of a GUID; an empty guid when it is not stored.
  StoredScore Stored(int guid) {
    // A linear scan over the stored Easy scores; when nothing matches, the default StoredScore has
    // an empty guid, which the rejected cases check for.
    std::vector<StoredScore> scores;
    EXPECT_TRUE(store->Scores("Demo", "Easy", 0, 500, &scores));
    for (const StoredScore& s : scores) {
      if (s.guid == Guid(guid)) return s;
    }
    return StoredScore();
  }

  // Declared in this order because members are built in declaration order, and the service's
  // constructor takes pointers to the store and the hasher.
  std::unique_ptr<TestStore> store;
  PasswordHasher hasher;
  Service service;
};

TEST_F(RenamedAccountTest, TheOldNameSendsForTheAccountAsItIsNamedNow) {
  ASSERT_EQ(Submit(1, 10, "Slur", "secret").find("<message>"), std::string::npos);
  std::string error;
  // The rename must touch exactly one account, and the earlier score moves with it, as the next
  // line checks.
  ASSERT_EQ(store->RenameAccount("Demo", "Slur", "Player1", "offensive name", &error), 1) << error;
  EXPECT_EQ(Stored(1).account, "Player1");

  struct Case {
    const char* name;
    const char* password;
    bool banned;          // the account is banned before this is sent
    const char* message;  // "" when accepted
    const char* storedName;
    const char* storedAccount;
  } cases[] = {
      {"Slur", "secret", false, "", "Player1", "Player1"},
      {"Slur", "guess", false, "invalidUsernameOrPassword", nullptr, nullptr},  // not a new account
      {"Slur", "", false, "This name belongs to an account.", nullptr, nullptr},  // held without its password
      {"Player1", "secret", false, "", "Player1", "Player1"},
      {"Slur", "secret", true, "This account may not send scores to this game.", nullptr, nullptr},
      {"Player1", "secret", true, "This account may not send scores to this game.", nullptr, nullptr},
      {"Slur", "guess", true, "invalidUsernameOrPassword", nullptr, nullptr},
  };
  // Each case gets its own GUID starting at 101, and the same number as its score, so no case can
  // match an earlier case's row or the first score.
  int guid = 100;
  for (const Case& c : cases) {
    ++guid;
    // The ban is set and never lifted, so every case after the first banned one also runs against
    // a banned account; the unbanned cases must come first.
    if (c.banned) store->SetBanned("Demo", "Player1", true, "abuse", &error);
    std::string reply = Submit(guid, guid, c.name, c.password);
    std::string what = std::string(c.name) + " / " + c.password + (c.banned ? ", banned" : "");
    if (c.message[0] == '\0') {
      EXPECT_EQ(reply.find("<message>"), std::string::npos) << what << ": " << reply;
      StoredScore s = Stored(guid);
      EXPECT_EQ(s.name, c.storedName) << what;
      EXPECT_EQ(s.account, c.storedAccount) << what;
    } else {
      EXPECT_NE(reply.find(c.message), std::string::npos) << what << ": " << reply;
      EXPECT_TRUE(Stored(guid).guid.empty()) << what;
    }
  }
  std::string current, salt, hash;
  int iterations = 0;
  // Looking up the old name still finds the account under its current name, which shows that none
  // of the submissions made a new account called Slur.
  ASSERT_EQ(store->Account("Demo", "Slur", &current, &salt, &hash, &iterations), 1);
  EXPECT_EQ(current, "Player1") << "no account was made under the old name";
}

}  // namespace
}  // namespace hiscore
