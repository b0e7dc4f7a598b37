// The reference service's actions, and the Xtra's own readers accepting what it answers.
#include "service.h"

#include <gtest/gtest.h>

#include "settings.h"
#include "access/throttle.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data_cipher.h"
#include "core/xml_node.h"
#include "hiscore/hiscore_manager.h"
#include "support/test_env.h"
#include "test_store.h"

namespace hiscore {
namespace {

using test::TestStore;

// The key the service holds for "Demo"; Encrypt uses it unless the caller gives another.
const char kKey[] = "c2VjcmV0a2V5";

// The first Encrypt call, with no output buffer, only asks for the size; the second fills a string
// of that size. Returning through c_str() cuts at the first NUL, so a terminator counted in the
// size is dropped.
std::string Encrypt(const std::string& document, const char* key = kKey) {
  tw::DataCipher cipher{tw::Str(key)};
  int n = static_cast<int>(document.size());
  int size = cipher.Encrypt(document.data(), n, nullptr, 0, true);
  std::string text(static_cast<size_t>(size), '\0');
  cipher.Encrypt(document.data(), n, text.data(), size, true);
  return text.c_str();
}

// The password attribute is left out when empty, which is how these tests send a score with no
// account.
std::string ScoreDocument(const std::string& guid, int score, const std::string& name, const std::string& password = "",
                          const std::string& type = "Easy", const std::string& data = "level=3") {
  tw::XmlNode s("score");
  s.SetAttribute("guid", guid.c_str());
  s.SetAttribute("name", name.c_str());
  if (!password.empty()) s.SetAttribute("password", password.c_str());
  s.SetAttribute("type", type.c_str());
  s.SetAttribute("game", "Demo");
  s.SetAttribute("score", score);
  s.SetAttribute("data", data.c_str());
  s.SetAttribute("ver", "1.0");
  return "<?xml version=\"1.0\"?>\n" + std::string(s.ToText().CStr());
}

// Gives 32 zero-padded lowercase hex digits, so Guid(255) is thirty zeros then "ff"; the 33rd byte
// holds snprintf's NUL.
std::string Guid(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

class ServiceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (lists, store, hasher, service), so the store and
  // hasher exist before the service takes their pointers. The hasher gets one thread and a queue
  // of 16, and 1000 iterations keeps account cases quick. `now` reads `clock`, so cases move time
  // by changing it.
  ServiceTest() : store(OpenStore()), hasher(1, 16), service(store.get(), &hasher, {{"Demo", kKey}}) {
    service.passwordIterations = 1000;
    service.now = [this] { return clock; };
    // Every case runs with lists kept, as the service runs; the clock moves only when a case moves it.
    lists.now = [this] { return listClock; };
    service.access().KeepLists(&lists);
  }
  std::string Submit(const std::string& guid, int score, const std::string& name, const std::string& password = "") {
    return service.HandleAndWait({{"action", "submit"}, {"game", "Demo"}, {"lang", "en"}, {"ver", "1.0"},
                           {"score", Encrypt(ScoreDocument(guid, score, name, password))}});
  }
  std::string Get(const std::string& table, const std::string& username = "", const std::string& count = "500") {
    // The username field is added only when one is given, so Get("alltime") asks as nobody.
    Fields fields = {{"action", "get"}, {"game", "Demo"}, {"type", "Easy"}, {"table", table}, {"numScores", count}};
    if (!username.empty()) fields.insert({"username", username});
    return service.HandleAndWait(fields);
  }
  static std::unique_ptr<TestStore> OpenStore() {
    std::string why;
    // Each case gets a fresh in-memory store; the reason for a failure is not kept.
    return TestStore::Open(":memory:", &why);
  }
  // This counts rows on the store directly, bypassing the service and its kept lists.
  size_t Stored(int64_t since = 0, int limit = 500) {
    std::vector<StoredScore> scores;
    EXPECT_TRUE(store->Scores("Demo", "Easy", since, limit, &scores));
    return scores.size();
  }
  static bool Has(const std::string& reply, const std::string& part) { return reply.find(part) != std::string::npos; }

  int64_t clock = 1700000000;  // a Tuesday
  ListCache::Clock::time_point listClock;
  // Lists are kept for 1000 ms of listClock, so a case ages a list out by advancing listClock
  // exactly that much.
  ListCache lists{1 << 20, std::chrono::milliseconds(1000)};
  std::unique_ptr<TestStore> store;
  PasswordHasher hasher;
  Service service;
};

TEST_F(ServiceTest, RefusesWhatItCannotServe) {
  struct Case {
    Fields fields;
    const char* element;
    const char* text;
  } cases[] = {
      {{{"game", "Demo"}}, "protocolError", "Missing required parameter: action"},
      {{{"action", "tables"}}, "protocolError", "Missing required parameter: game"},
      {{{"action", "tables"}, {"game", "Other"}}, "message", "Unknown game: Other"},
      {{{"action", "get"}, {"game", "Demo"}}, "message", "Missing required parameter: type"},
      {{{"action", "dance"}, {"game", "Demo"}}, "protocolError", "Unknown action: dance"},
      {{{"action", "submit"}, {"game", "Demo"}}, "message", "Missing required parameter: score"},
      {{{"action", "submit"}, {"game", "Demo"}, {"score", "not base64 at all"}}, "message", "could not be read"},
      {{{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument(Guid(1), 5, "a"), "b3RoZXJrZXk=")}},
       "message", "could not be read"},
      {{{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument("nope", 5, "a"))}}, "message",
       "could not be read"},
  };
  // Missing action or game and an unknown action give <protocolError>; the rest give <message>. A
  // non-base64 score, a score under another key and a bad GUID all read as "could not be read".
  for (const Case& c : cases) {
    std::string reply = service.HandleAndWait(c.fields);
    EXPECT_TRUE(Has(reply, std::string("<") + c.element + ">")) << reply;
    EXPECT_TRUE(Has(reply, c.text)) << reply;
  }
  // No refused submission may leave a row behind.
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(ServiceTest, AGamesDeclaredModesAndScoreRangeRefuseTheRest) {
  GameRules rules;
  std::string why;
  // The leading space and the ';' between the parts are accepted.
  ASSERT_TRUE(ReadGameRules(" modes=Easy,Hard; scores=0..1000", &rules, &why)) << why;
  service.rules["Demo"] = rules;
  struct Case {
    const char* type;
    int score;
    const char* refusal;  // null: stored
  } cases[] = {
      {"Easy", 500, nullptr},
      {"Hard", 1000, nullptr},
      {"Easy", 0, nullptr},
      {"!", 5, "its modes are Easy, Hard"},
      {"", 5, "its modes are Easy, Hard"},
      {"Easy", -50, "from 0 to 1000"},
      {"Hard", 2147483647, "from 0 to 1000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string note;
    std::string reply = service.HandleAndWait(
        {{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument(Guid(++n), c.score, "ann", "", c.type))}},
        "127.0.0.1", &note);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(Has(reply, "<message>")) << c.type << " " << c.score << ": " << reply;
    } else {
      EXPECT_TRUE(Has(reply, c.refusal)) << c.type << " " << c.score << ": " << reply;
      EXPECT_TRUE(Has(note, "refused: outside the game's rules")) << note;
    }
  }
  std::vector<StoredScore> every;
  std::string error;
  // A null mode lists every mode. The three accepted cases are Easy 500, Hard 1000 and Easy 0, so
  // the largest int (2147483647) and the empty mode stored nothing.
  ASSERT_TRUE(store->List("Demo", nullptr, 0, 0, 100, &every, &error)) << error;
  EXPECT_EQ(every.size(), 3u);
}

TEST_F(ServiceTest, ABannedAccountsScoresAreRefusedWithAMessage) {
  EXPECT_FALSE(Has(Submit(Guid(1), 10, "ann", "secret"), "<message>"));
  std::string error;
  // 1 means one account changed.
  ASSERT_EQ(store->SetBanned("Demo", "ann", true, "cheating", &error), 1) << error;
  std::string note;
  std::string reply = service.HandleAndWait(
      {{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument(Guid(2), 20, "ann", "secret"))}},
      "127.0.0.1", &note);
  EXPECT_TRUE(Has(reply, "<message>") && Has(reply, "This account may not send scores to this game.")) << reply;
  EXPECT_TRUE(Has(note, "refused: banned account")) << note;
  EXPECT_FALSE(Has(Submit(Guid(3), 30, "bob", "other"), "<message>")) << "other accounts go on";
  ASSERT_EQ(store->SetBanned("Demo", "ann", false, "appeal", &error), 1) << error;
  EXPECT_FALSE(Has(Submit(Guid(4), 40, "ann", "secret"), "<message>"));
  // Guid(1), Guid(3) and Guid(4) are stored; the banned Guid(2) is not.
  EXPECT_EQ(Stored(), 3u);
}

TEST(GameRulesTest, SettingsThatCannotBeRead) {
  struct Case {
    const char* parts;
    const char* why;  // null: read
  } cases[] = {
      {" modes=Easy, Hard ;scores=-10..10", nullptr},
      {"scores=5..5", nullptr},
      {"modes=Easy,,Hard", "none of them empty"},
      {"modes=", "none of them empty"},
      {"scores=10..1", "the first not above"},
      {"scores=0..2147483648", "two whole numbers"},
      {"scores=ten..20", "two whole numbers"},
      {"colours=red", "not colours"},
  };
  // Each case must be refused exactly when it names a reason, and that reason must appear in
  // `why`. "scores=0..2147483648" is one past the largest int, and "5..5" shows that equal bounds
  // are accepted.
  for (const Case& c : cases) {
    GameRules rules;
    std::string why;
    EXPECT_EQ(ReadGameRules(c.parts, &rules, &why), c.why == nullptr) << c.parts;
    if (c.why != nullptr) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.parts << ": " << why;
    }
  }
  GameRules rules;
  std::string why;
  ASSERT_TRUE(ReadGameRules(" modes=Easy, Hard ;scores=-10..10", &rules, &why));
  EXPECT_EQ(rules.modes, (std::vector<std::string>{"Easy", "Hard"}));
  EXPECT_EQ(rules.lowest, -10);
  EXPECT_EQ(rules.highest, 10);
}

TEST(GameRulesTest, AGameSettingTakesKeysThenRules) {
  struct Case {
    const char* game;
    const char* keys;     // null: refused
    size_t modes;
    bool bounded;
  } cases[] = {
      {"Space Miner=c2VjcmV0a2V5", "c2VjcmV0a2V5", 0, false},
      {"Space Miner=c2VjcmV0a2V5,b3RoZXJrZXk=", "c2VjcmV0a2V5,b3RoZXJrZXk=", 0, false},
      {"Space Miner=c2VjcmV0a2V5,b3RoZXJrZXk=; modes=Easy,Hard; scores=0..1000000", "c2VjcmV0a2V5,b3RoZXJrZXk=", 2,
       true},
      {"Space Miner=c2VjcmV0a2V5 ;scores=0..10", "c2VjcmV0a2V5", 0, true},
      {"Space Miner=c2VjcmV0a2V5; modes=", nullptr, 0, false},
      {"Space Miner=; modes=Easy", nullptr, 0, false},
  };
  // ReadArguments reads argv as the program does. A --game value is name=comma-separated keys,
  // then ';' parts for rules; an empty key list or empty modes refuse the whole setting. `bounded`
  // is set only when scores= is given.
  for (const Case& c : cases) {
    std::string program = "hiscore-server", option = "--game", value = c.game;
    char* argv[] = {program.data(), option.data(), value.data()};
    Settings settings;
    std::string why;
    ASSERT_EQ(ReadArguments(3, argv, &settings, &why), c.keys != nullptr) << c.game << ": " << why;
    if (c.keys == nullptr) continue;
    EXPECT_EQ(settings.games["Space Miner"], c.keys) << c.game;
    EXPECT_EQ(settings.rules["Space Miner"].modes.size(), c.modes) << c.game;
    EXPECT_EQ(settings.rules["Space Miner"].bounded, c.bounded) << c.game;
  }
}

TEST_F(ServiceTest, CategoriesReadByTheXtra) {
  std::string reply = service.HandleAndWait({{"action", "tables"}, {"game", "Demo"}});
  tw::test::IsolateUserFolders();
  // The reply is read by the Xtra's own HiscoreManager after user folders are isolated, so the
  // parser, not this test, decides whether it is well formed.
  std::unique_ptr<tw::HiscoreManager> m(tw::HiscoreManager::Create(tw::Str("Demo"), tw::Str(kKey), tw::Str("1")));
  ASSERT_TRUE(m->ReadCategoryReply(tw::Str(reply.c_str())));
  ASSERT_EQ(m->mCategoryCount, 4);
  EXPECT_STREQ(m->mCategories[0].table.CStr(), "alltime");
  EXPECT_STREQ(m->mCategories[3].name.CStr(), "Today");
}

TEST_F(ServiceTest, SubmissionsAreStoredOnceAndRanked) {
  // Traced in order: 100 ranks 1, 300 then ranks 1, and a second 100 ranks 3 behind the older
  // equal score. The replay of Guid(1) answers its current rank, 2, and adds no row, so 3 are
  // stored.
  EXPECT_TRUE(Has(Submit(Guid(1), 100, "ann"), "rank=\"1\""));
  EXPECT_TRUE(Has(Submit(Guid(2), 300, "bob"), "rank=\"1\""));
  EXPECT_TRUE(Has(Submit(Guid(3), 100, "cy"), "rank=\"3\""));  // an older equal score stays ahead
  std::string replay = Submit(Guid(1), 100, "ann");
  EXPECT_TRUE(Has(replay, "rank=\"2\"")) << replay;
  EXPECT_EQ(Stored(), 3u);
}

TEST_F(ServiceTest, AccountsAreMadeOnFirstUseAndCheckedAfter) {
  EXPECT_FALSE(Has(Submit(Guid(1), 10, "ann", "secret"), "<message>"));
  std::string salt, hash;
  int iterations = 0;
  ASSERT_EQ(store->Account("Demo", "ann", &salt, &hash, &iterations), 1);
  // The stored hash must not contain the plain password.
  EXPECT_EQ(hash.find("secret"), std::string::npos);
  EXPECT_EQ(iterations, 1000);
  std::string wrong = Submit(Guid(2), 20, "ann", "guess");
  // A wrong password is refused with the error key, and that score is not stored; 2 rows remain.
  EXPECT_TRUE(Has(wrong, "hiscore.error.invalidUsernameOrPassword")) << wrong;
  EXPECT_FALSE(Has(Submit(Guid(3), 30, "ann", "secret"), "<message>"));
  EXPECT_EQ(Stored(), 2u);
}

TEST_F(ServiceTest, ScoreListsMarkTheAccountAndReadBackInTheXtra) {
  Submit(Guid(1), 500, "ann", "secret");
  Submit(Guid(2), 900, "bob");
  Submit(Guid(3), 100, "ann", "secret");
  std::string reply = Get("alltime", "ann");
  tw::test::IsolateUserFolders();
  std::unique_ptr<tw::HiscoreManager> m(tw::HiscoreManager::Create(tw::Str("Demo"), tw::Str(kKey), tw::Str("1")));
  ASSERT_TRUE(m->ReadScoreListReply(tw::Str(reply.c_str())));
  // Rows come best first: bob 900, ann 500, ann 100. Only bob, sent without a password, is
  // anonymous; mOnlineBestIndex 1 is ann's best row. The 7 is the length of "level=3".
  ASSERT_EQ(m->mOnlineScores.count(), 3);
  EXPECT_STREQ(m->mOnlineScores.rows[0].name.CStr(), "bob");
  EXPECT_TRUE(m->mOnlineScores.rows[0].anonymous);
  EXPECT_FALSE(m->mOnlineScores.rows[1].anonymous);
  EXPECT_EQ(m->mOnlineBestIndex, 1);
  EXPECT_STREQ(m->mOnlineScores.rows[1].guid.CStr(), Guid(1).c_str());
  EXPECT_EQ(m->mOnlineScores.rows[2].rank, 3);
  EXPECT_EQ(m->mOnlineScores.rows[1].gameData.Length(), 7);

  EXPECT_EQ(Stored(0, 2), 2u);
  // With numScores 2 only ranks 1 and 2 are listed.
  EXPECT_TRUE(Has(Get("alltime", "", "2"), "rank=\"2\""));
  EXPECT_FALSE(Has(Get("alltime", "", "2"), "rank=\"3\""));
}

// A kept list is dropped by a score this service stores, at once; a change made beside the
// service (another process, an admin command: here straight on the store) shows once the list
// reaches its age.
TEST_F(ServiceTest, AKeptListIsDroppedByAStoredScoreAndAgesOutOfOtherChanges) {
  Submit(Guid(1), 100, "ann");
  std::string first = Get("alltime");
  ASSERT_TRUE(Has(first, "name=\"ann\""));

  StoredScore elsewhere;
  elsewhere.name = "bob";
  elsewhere.guid = Guid(2);
  elsewhere.score = 200;
  elsewhere.created = clock;
  std::string error;
  ASSERT_EQ(store->AddScore("Demo", "Easy", elsewhere, &error), AddResult::kStored) << error;
  // AddScore on the store bypasses the service, so the kept reply is still given.
  EXPECT_EQ(Get("alltime"), first) << "kept within its age";
  listClock += std::chrono::milliseconds(1000);
  EXPECT_TRUE(Has(Get("alltime"), "name=\"bob\"")) << "read again at its age";

  std::string kept = Get("today");
  EXPECT_TRUE(Has(Submit(Guid(3), 300, "cy"), "rank=\"1\""));
  EXPECT_TRUE(Has(Get("today"), "name=\"cy\"")) << "dropped by the submission before it was answered";
  EXPECT_NE(Get("today"), kept);
  // A score sent again changes nothing; one of another mode leaves this mode's lists kept.
  std::string now = Get("alltime");
  Submit(Guid(3), 300, "cy");
  service.HandleAndWait({{"action", "submit"}, {"game", "Demo"}, {"lang", "en"}, {"ver", "1.0"},
                         {"score", Encrypt(ScoreDocument(Guid(4), 400, "dee", "", "Hard"))}});
  elsewhere.guid = Guid(5);
  ASSERT_EQ(store->AddScore("Demo", "Easy", elsewhere, &error), AddResult::kStored) << error;
  EXPECT_EQ(Get("alltime"), now);

  // A moderator's removal, made beside the service.
  StoredScore removed;
  ASSERT_EQ(store->Remove("Demo", Guid(3), "cheated", &removed, &error), 1) << error;
  // The removal is not seen until the list reaches its age.
  EXPECT_TRUE(Has(Get("alltime"), "name=\"cy\""));
  listClock += std::chrono::milliseconds(1000);
  EXPECT_FALSE(Has(Get("alltime"), "name=\"cy\""));
}

// The reply that marks an account's rows is written for that account, not taken from the kept
// list the others are given, and not kept for them.
TEST_F(ServiceTest, AKeptListIsNotGivenToAnAccountOnIt) {
  Submit(Guid(1), 500, "ann", "secret");
  Submit(Guid(2), 900, "bob");
  std::string anonymous = Get("alltime");
  EXPECT_FALSE(Has(anonymous, "account=\"true\""));
  EXPECT_TRUE(Has(Get("alltime", "ann"), "account=\"true\""));
  EXPECT_EQ(Get("alltime"), anonymous);
  // "zed" has no row, so it gets the same kept anonymous reply.
  EXPECT_EQ(Get("alltime", "zed"), anonymous) << "an account not on the list gets the kept one";
}

TEST_F(ServiceTest, CategoriesAreTimeWindows) {
  Submit(Guid(1), 1, "old");
  // This is 3,456,000 seconds, putting "old" outside the month window but inside alltime.
  clock += 40 * 86400;  // forty days later
  Submit(Guid(2), 2, "new");
  EXPECT_TRUE(Has(Get("alltime"), "name=\"old\""));
  EXPECT_FALSE(Has(Get("month"), "name=\"old\""));
  EXPECT_TRUE(Has(Get("today"), "name=\"new\""));
  // One more day moves "new" out of today.
  clock += 86400;
  EXPECT_FALSE(Has(Get("today"), "name=\"new\""));
}

TEST_F(ServiceTest, WhatIsStoredIsBoundedAndClean) {
  struct Case {
    const char* what;
    std::string name, type, data;
    const char* refusal;  // nullptr: stored
  } cases[] = {
      {"the longest name and data the Xtra sends", std::string(1023, 'n'), "Easy", std::string(1023, 'd'), nullptr},
      {"a longer name", std::string(1024, 'n'), "Easy", "", "The name is too long."},
      {"longer data", "ann", "Easy", std::string(1024, 'd'), "The game data is too long."},
      {"a longer mode", "ann", std::string(65, 't'), "", "The game mode is too long."},
      {"control characters", "a\x01" "b\x1f" "c", "Easy", "x\x02y", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    std::string reply = service.HandleAndWait(
        {{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument(Guid(n), n, c.name, "", c.type, c.data))}});
    if (c.refusal != nullptr) {
      EXPECT_TRUE(Has(reply, std::string("<message>")) && Has(reply, c.refusal)) << c.what << ": " << reply;
    } else {
      EXPECT_FALSE(Has(reply, "<message>")) << c.what << ": " << reply;
    }
  }
  std::vector<StoredScore> scores;
  ASSERT_TRUE(store->Scores("Demo", "Easy", 0, 500, &scores));
  // Only the 1023-character case (score 1) and the control-character case (score 5) were stored,
  // each control character stored as '?'.
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0].guid, Guid(5));  // the best score
  EXPECT_EQ(scores[0].name, "a?b?c");
  EXPECT_EQ(scores[0].data, "x?y");
}

TEST_F(ServiceTest, TheSameGuidIsAcceptedAgainOnlyWithTheSameScore) {
  EXPECT_TRUE(Has(Submit(Guid(1), 100, "ann"), "rank=\"1\""));
  std::string note;
  std::string again = service.HandleAndWait(
      {{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument(Guid(1), 100, "ann"))}}, "127.0.0.1", &note);
  EXPECT_TRUE(Has(again, "rank=\"1\"")) << again;
  EXPECT_EQ(note, "already stored");
  std::string other = Submit(Guid(1), 999, "ann");
  // The same GUID with a different score is refused, and the stored score stays 100.
  EXPECT_TRUE(Has(other, "<message>")) << other;
  std::vector<StoredScore> scores;
  ASSERT_TRUE(store->Scores("Demo", "Easy", 0, 500, &scores));
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].score, 100);
}

// After an update that changed the game's key, scores made with the old key are still read; a
// score made with a key the service does not hold is named as such in the log.
TEST(ServiceKeysTest, AnOlderKeyIsReadAndAnotherKeyIsNamed) {
  std::string why;
  std::unique_ptr<TestStore> store = TestStore::Open(":memory:", &why);
  PasswordHasher hasher(1, 4);
  const char kNewKey[] = "bmV3a2V5LTIwMjc=";
  // The game holds two keys, the new one first; a score under either is read.
  Service service(store.get(), &hasher, {{"Demo", std::string(kNewKey) + "," + kKey}});
  struct Case {
    const char* key;
    bool accepted;
    const char* note;
  } cases[] = {
      {kNewKey, true, "stored"},
      {kKey, true, "stored"},
      {"b3RoZXJrZXk=", false, "refused: does not decrypt with the game's key"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string note;
    ++n;
    std::string reply = service.HandleAndWait(
        {{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument(Guid(n), n, "ann"), c.key)}},
        "127.0.0.1", &note);
    EXPECT_EQ(reply.find("<message>") == std::string::npos, c.accepted) << c.key << ": " << reply;
    EXPECT_EQ(note, c.note) << c.key;
  }
  // A readable document that is no submission is not a key mismatch.
  std::string note;
  // "nope" decrypts but is no valid submission, so its note must not blame the key.
  service.HandleAndWait({{"action", "submit"}, {"game", "Demo"}, {"score", Encrypt(ScoreDocument("nope", 5, "a"), kKey)}},
                        "127.0.0.1", &note);
  EXPECT_EQ(note.find("key"), std::string::npos) << note;
}

TEST(PasswordHasherTest, StopAnswersTheJobsStillWaitingAndRefusesNewOnes) {
  // With no threads and a queue of two, the third job is refused. Stop answers both waiting jobs
  // with an empty hash and refuses jobs after it.
  PasswordHasher idle(0, 2);  // no threads: every job waits
  std::vector<std::string> answers;
  auto collect = [&answers](const std::string& hash) { answers.push_back(hash); };
  EXPECT_TRUE(idle.Hash("a", "salt", 1000, collect));
  EXPECT_TRUE(idle.Hash("b", "salt", 1000, collect));
  EXPECT_FALSE(idle.Hash("c", "salt", 1000, collect)) << "the queue holds two";
  idle.Stop();
  EXPECT_EQ(answers, std::vector<std::string>({"", ""}));
  EXPECT_FALSE(idle.Hash("d", "salt", 1000, collect)) << "taken after the stop";

  PasswordHasher working(1, 2);
  std::string hash;
  std::mutex mutex;
  std::condition_variable done;
  ASSERT_TRUE(working.Hash("pw", "salt", 1000, [&](const std::string& h) {
    std::lock_guard<std::mutex> lock(mutex);
    hash = h;
    done.notify_one();
  }));
  std::unique_lock<std::mutex> lock(mutex);
  // Waiting on a non-empty hash relies on a finished hash never being empty; the result must match
  // HashPassword called directly.
  done.wait(lock, [&] { return !hash.empty(); });
  EXPECT_EQ(hash, HashPassword("pw", "salt", 1000));
}

TEST(ThrottleTest, CountsOverASlidingMinute) {
  // This allows 3 per key in any 60 seconds. 1000, 1010 and 1059 pass and a second 1059 fails. At
  // 1060 the call at 1000 has aged out, so it passes; at 1061 the calls at 1010, 1059 and 1060
  // fill the window; at 1070 the call at 1010 ages out.
  Throttle throttle(3);
  struct Step {
    int64_t at;
    bool allowed;
  } steps[] = {{1000, true}, {1010, true}, {1059, true}, {1059, false}, {1060, true}, {1061, false}, {1070, true}};
  for (const Step& s : steps) EXPECT_EQ(throttle.Allow("addr", s.at), s.allowed) << "at " << s.at;
  EXPECT_TRUE(throttle.Allow("other", 1070)) << "keys are counted apart";
  // A limit of 0 never refuses.
  Throttle off(0);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(off.Allow("addr", 1000));
}

}  // namespace
}  // namespace hiscore
