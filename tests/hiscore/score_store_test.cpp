// The local store: ranking, the score file's exact plaintext, its checksum and trailer, what the
// loader accepts and refuses, and saves that fail without losing the file already there.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/data_cipher.h"
#include "hiscore/hiscore_manager.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

const char kKey[] = "c2VjcmV0a2V5";

// If the file cannot be opened, the iterators meet at once and the result is empty, which the
// tests compare against.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation replaces the whole file, so an empty vector leaves an empty file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A score file made from any plaintext, by an implementation of the format of the test's own.
std::vector<uint8_t> MakeScoreFile(const char* key, const std::string& plaintext) {
  DataCipher cipher{Str(key)};
  // The count includes the terminating zero, so the decrypted text carries its end marker.
  int n = static_cast<int>(plaintext.size()) + 1;
  // With no output buffer, the call only returns the ciphertext size.
  int size = cipher.Encrypt(plaintext.c_str(), n, nullptr, 0, false);
  // Eight more bytes hold the encrypted checksum trailer.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 8);
  cipher.Encrypt(plaintext.c_str(), n, bytes.data(), size, false);
  // The checksum covers the ciphertext body, not the plaintext.
  uint32_t sum = HiscoreManager::Checksum(bytes.data(), static_cast<size_t>(size));
  // The sum is split into bytes lowest first (little-endian) before it is encrypted.
  uint8_t le[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                   static_cast<uint8_t>(sum >> 24)};
  // Four checksum bytes encrypt to one whole 8-byte block, which fills the space reserved above.
  cipher.Encrypt(le, 4, bytes.data() + size, 8, false);
  return bytes;
}

class ScoreStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::IsolateUserFolders();
    // A game name of its own per test keeps the data folders of the tests apart.
    game = "Store " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    // An empty folder means the manager had no data folder, and nothing is removed.
    if (!folder.empty()) fs::remove_all(folder);
  }

  std::unique_ptr<HiscoreManager> Make(const char* key = kKey) {
    std::unique_ptr<HiscoreManager> m(HiscoreManager::Create(Str(game.c_str()), Str(key), Str("1.0")));
    // The folder is recorded on every call so that TearDown removes it.
    folder = m->mDataFolder.CStr();
    return m;
  }
  std::string Log() { return test::ReadTextFile(platform::LogFilePath()); }

  std::string game;
  std::string folder;
};

// Equal scores still get distinct, consecutive ranks: the two 90s rank 2 and 3, ahead of 80 at 4.
// Negative scores sort below zero.
TEST_F(ScoreStoreTest, RankingTable) {
  struct Case {
    std::vector<int32_t> logged;
    std::vector<std::pair<int32_t, int32_t>> rows;  // rank, score
  } cases[] = {
      {{100}, {{1, 100}}},
      {{100, 90, 80, 90}, {{1, 100}, {2, 90}, {3, 90}, {4, 80}}},
      {{100, 200}, {{1, 200}, {2, 100}}},
      {{50, 50, 50}, {{1, 50}, {2, 50}, {3, 50}}},
      {{-5, 0, -10}, {{1, 0}, {2, -5}, {3, -10}}},
  };
  for (const Case& c : cases) {
    auto m = Make();
    m->SetProperty(HiscoreProperty::GameMode, Str("Easy"));
    // Every case reuses the same game folder, so scores saved by the case before are cleared
    // first.
    m->ClearScores();
    for (int32_t s : c.logged) m->LogScore(s, Str(""));
    ScoreTable* table = m->FindTable(Str("Easy"));
    ASSERT_NE(table, nullptr);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const ScoreRow& r : table->rows) got.emplace_back(r.rank, r.score);
    EXPECT_EQ(got, c.rows);
  }
}

TEST_F(ScoreStoreTest, PlaintextOfTheWorkedExample) {
  auto m = Make();
  m->SetProperty(HiscoreProperty::GameMode, Str("Easy"));
  m->SetProperty(HiscoreProperty::PlayerName, Str("Ann"));
  m->LogScore(500, Str("level3"));
  // A fixed guid makes the expected plaintext exact; otherwise the row carries a generated one.
  m->FindTable(Str("Easy"))->rows[0].guid = "0123456789abcdef0123456789abcdef";
  // The password's angle brackets must come out as character references in the attribute.
  m->RememberUser(Str("Ann"), Str("ann1"), Str("p<w>"));
  EXPECT_STREQ(m->ScoreFilePlaintext().CStr(),
               "<?xml version=\"1.0\"?>\n"
               "<user\n    player=\"Ann\"\n    name=\"ann1\"\n    pass=\"p&lt;w&gt;\">\n</user>\n"
               "<score\n    name=\"Easy\">\n    <row\n        rank=\"1\"\n        score=\"500\"\n"
               "        submit=\"0\"\n        guid=\"0123456789abcdef0123456789abcdef\"\n        name=\"Ann\"\n"
               "        gameData=\"level3\"\n        version=\"1.0\">\n    </row>\n</score>\n");
}

TEST_F(ScoreStoreTest, EmptyValuesAreNotWritten) {
  auto m = Make();
  m->LogScore(7, Str(""));
  // With the guid, player name and game data empty, the row omits those attributes. The table's
  // empty name is still written.
  m->FindTable(Str(""))->rows[0].guid = Str();
  EXPECT_STREQ(m->ScoreFilePlaintext().CStr(),
               "<?xml version=\"1.0\"?>\n<score\n    name=\"\">\n    <row\n        rank=\"1\"\n        score=\"7\"\n"
               "        submit=\"0\"\n        version=\"1.0\">\n    </row>\n</score>\n");
}

TEST_F(ScoreStoreTest, ChecksumXorsBytesIntoFourAccumulators) {
  const uint8_t none[1] = {0};
  uint32_t seed = HiscoreManager::Checksum(none, 0);
  const uint8_t bytes[6] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
  // The six bytes go to accumulators in turn: 0x01 and 0x10 to the first, 0x02 and 0x20 to the
  // second, 0x04 to the third and 0x08 to the fourth. Packed lowest first this gives 0x08042211,
  // XORed onto the empty-input value.
  EXPECT_EQ(HiscoreManager::Checksum(bytes, 6), seed ^ 0x08042211u);
}

TEST_F(ScoreStoreTest, FileRoundTripWithTrailer) {
  {
    // The inner block destroys this manager before the second one reads the file back.
    auto m = Make();
    m->SetProperty(HiscoreProperty::GameMode, Str("Hard"));
    m->SetProperty(HiscoreProperty::PlayerName, Str("Bo"));
    m->LogScore(3, Str("a & b"));
    m->RememberUser(Str("Bo"), Str("bo"), Str("pw"));
    m->LogScore(4, Str(""));  // a save after the account was remembered
    std::vector<uint8_t> bytes = ReadBytes(m->ScoreFilePath().CStr());
    ASSERT_GT(bytes.size(), 8u);
    // The body and the trailer are whole 8-byte blocks.
    EXPECT_EQ(bytes.size() % 8, 0u);
  }
  auto m = Make();
  ScoreTable* table = m->FindTable(Str("Hard"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count(), 2);
  // Row 1 is the score of 3, ranked below 4. Its "&" survives the escaping on save and the
  // decoding on load.
  EXPECT_STREQ(table->rows[1].gameData.CStr(), "a & b");
  EXPECT_EQ(table->rows[1].guid.Length(), 32);
  EXPECT_TRUE(table->rows[1].anonymous);
  ASSERT_NE(m->FindRememberedUser(Str("Bo")), nullptr);
  EXPECT_STREQ(m->FindRememberedUser(Str("Bo"))->pass.CStr(), "pw");
}

TEST_F(ScoreStoreTest, FilesThatDoNotOpenAreIgnoredLoggedAndKeptAside) {
  std::string path;
  std::vector<uint8_t> good;
  {
    auto m = Make();
    m->LogScore(1, Str("x"));
    path = m->ScoreFilePath().CStr();
    good = ReadBytes(path);
  }
  const std::string kept = path + ".unreadable";
  const std::string checksumLine = ": HiScores: Checksum did not match! Ignoring saved score data.\n\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;  // the reason the log gives after the checksum line; null: neither is logged
  };
  // Cutting 13 bytes leaves a length that is not a whole number of blocks.
  std::vector<uint8_t> body = good, last = good, trailer = good, cut(good.begin(), good.end() - 13);
  body[3] ^= 0x40;
  // size-9 is the last body byte; the final 8 bytes are the trailer. size-2 falls inside the
  // trailer.
  last[good.size() - 9] ^= 0x40;
  trailer[good.size() - 2] ^= 0x01;
  std::vector<uint8_t> bothEnds = body;
  bothEnds[good.size() - 9] ^= 0x20;  // another bit: two flips of one bit in one checksum byte cancel
  const char* damaged = "is damaged: it opens with this key, but its checksum does not hold";
  const char* otherKey = "does not open with this key (another key wrote it, or it is damaged at both ends)";
  std::vector<Case> cases = {
      {"one byte of the first block", body, damaged},
      {"one byte of the last block", last, damaged},
      {"one trailer byte", trailer, damaged},
      {"cut short inside a block", cut, "is damaged: it was cut short or has bytes added"},
      {"another key", MakeScoreFile("b3RoZXJrZXk=", "<score name=\"\"><row rank=\"1\" score=\"5\"/></score>"),
       otherKey},
      {"both ends damaged", bothEnds, otherKey},
      // Nothing in them to keep: no body, no scores.
      {"eight bytes", std::vector<uint8_t>(good.begin(), good.begin() + 8), nullptr},
      {"empty", {}, nullptr},
  };
  for (const Case& c : cases) {
    std::remove(kept.c_str());
    WriteBytes(path, c.bytes);
    std::remove(platform::LogFilePath().c_str());
    auto m = Make();
    EXPECT_TRUE(m->mLocalTables.empty()) << c.what;
    std::string log = Log();
    if (c.reason == nullptr) {
      // With no body at all, nothing is logged and nothing is moved aside.
      EXPECT_EQ(log, "") << c.what;
      EXPECT_FALSE(fs::exists(kept)) << c.what;
      continue;
    }
    // The line the log has always had, then the reason and where the file went.
    std::string line = checksumLine.substr(0, checksumLine.size() - 1);
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << c.what << ": " << log;
    std::string next = log.substr(log.find('\n', at + line.size()) + 1);
    EXPECT_EQ(next.substr(next.find(": ") + 2),
              std::string("HiScores: the score file ") + c.reason + "; kept as " + kept + "\n")
        << c.what;
    EXPECT_EQ(ReadBytes(kept), c.bytes) << c.what;
    // The refused file is moved, not copied: its bytes are kept whole under the new name, and the
    // score file's own name is free.
    EXPECT_FALSE(fs::exists(path)) << c.what;
  }
}

TEST_F(ScoreStoreTest, AFileOfAnotherKeySurvivesTheNextScoreAndTheNewestThreeAreKept) {
  std::string path;
  { path = Make()->ScoreFilePath().CStr(); }
  // Four releases' files, each written with a key of its own, meet a game that holds none of them.
  std::vector<std::vector<uint8_t>> files;
  for (const char* key : {"a2V5LW9uZQ==", "a2V5LXR3bw==", "a2V5LXRocmVl", "a2V5LWZvdXI="}) {
    files.push_back(MakeScoreFile(key, "<score name=\"\"><row rank=\"1\" score=\"100\"/></score>"));
    WriteBytes(path, files.back());
    auto m = Make();
    m->LogScore(5, Str("after"));
    // The foreign row is never loaded, so each session's table holds only its own score.
    EXPECT_EQ(m->FindTable(Str(""))->count(), 1);
  }
  // The newest is the last one moved aside; the first file has given way.
  EXPECT_EQ(ReadBytes(path + ".unreadable"), files[3]);
  EXPECT_EQ(ReadBytes(path + ".unreadable.2"), files[2]);
  EXPECT_EQ(ReadBytes(path + ".unreadable.3"), files[1]);
  EXPECT_FALSE(fs::exists(path + ".unreadable.4"));
  // The score file is the game's own again, and it holds the last session's score.
  auto m = Make();
  ASSERT_NE(m->FindTable(Str("")), nullptr);
  EXPECT_STREQ(m->FindTable(Str(""))->rows[0].gameData.CStr(), "after");
}

TEST_F(ScoreStoreTest, AFileThatCannotBeMovedAsideIsNotWrittenOver) {
  std::string path;
  { path = Make()->ScoreFilePath().CStr(); }
  WriteBytes(path, MakeScoreFile("b3RoZXJrZXk=", "<score name=\"\"><row rank=\"1\" score=\"5\"/></score>"));
  std::vector<uint8_t> foreign = ReadBytes(path);
  std::remove(platform::LogFilePath().c_str());
  // Only the move aside during loading fails; the step is restored before scores are logged.
  platform::FailFileStepForTesting(platform::FileStep::Replace, 1);
  auto m = Make();
  platform::FailFileStepForTesting(platform::FileStep::Replace, 0);
  m->LogScore(10, Str("in memory"));
  m->ClearScores();
  // Once the move has failed, neither LogScore nor ClearScores writes over the foreign file.
  EXPECT_EQ(ReadBytes(path), foreign);
  EXPECT_FALSE(fs::exists(path + ".unreadable"));
  EXPECT_NE(Log().find("; it could not be moved to " + path + ".unreadable, so it stays as " + path +
                       " and this session's scores are not saved\n"),
            std::string::npos)
      << Log();
}

TEST_F(ScoreStoreTest, AKeyTextThatIsNoKeyGetsOneLogLine) {
  struct Case {
    const char* key;
    const char* line;  // null: nothing logged
  } cases[] = {
      {kKey, nullptr},
      {"secretkey",
       "HiScores: the encryption key given to twInitHiscores is not Base64 text; scores are encrypted with what "
       "decodes before its first fault, perhaps nothing\n"},
      {"", "HiScores: the encryption key given to twInitHiscores is empty; scores are encrypted with no key at all\n"},
      {"AAAAAAAA",
       "HiScores: the encryption key given to twInitHiscores decodes to zero bytes only; scores are encrypted with "
       "no key at all\n"},
  };
  for (const Case& c : cases) {
    std::remove(platform::LogFilePath().c_str());
    auto m = Make(c.key);
    m->LogScore(7, Str(""));
    std::string log = Log();
    if (c.line == nullptr) {
      EXPECT_EQ(log, "") << c.key;
    } else {
      // One time-stamped line, and the scores are kept all the same.
      EXPECT_EQ(log.size() > 26 ? log.substr(26) : log, c.line) << c.key;
      // The same key reads back the score just saved, whatever the key text was.
      EXPECT_EQ(Make(c.key)->FindTable(Str(""))->count(), 1) << c.key;
    }
    // The file is removed so that the next case, with another key, does not meet a file it cannot
    // open.
    fs::remove(m->ScoreFilePath().CStr());
  }
}

TEST_F(ScoreStoreTest, LoaderReadsNumbersLenientlyAndKeepsFileOrder) {
  std::string folderPath;
  { folderPath = Make()->mDataFolder.CStr(); }
  const std::string plaintext =
      "<?xml version=\"1.0\"?>\n"
      "<user player=\"p\" name=\"first\"/><user player=\"p\" name=\"second\" pass=\"x\"/>\n"
      "<score name=\"empty\"></score>\n"
      "<score name=\"m\">\n"
      " <row rank=\" +3x\" score=\"-12abc\" submit=\"2\" name=\"a\"/>\n"
      " <row rank=\"1\" score=\"99\" submit=\"0\"/>\n"
      " <row rank=\"\" score=\"5\" submit=\"-1\"/>\n"
      " <row submit=\"abc\"/>\n"
      " <other/>\n"
      " <row submit=\"1\"/>\n"
      "</score>\n";
  WriteBytes(folderPath + "hiscore.dat", MakeScoreFile(kKey, plaintext));
  auto m = Make();
  // A table without rows is not kept.
  EXPECT_EQ(m->FindTable(Str("empty")), nullptr);
  ScoreTable* table = m->FindTable(Str("m"));
  ASSERT_NE(table, nullptr);
  // Six children are in the table, but <other/> is skipped, leaving five rows.
  ASSERT_EQ(table->count(), 5);
  struct Expected {
    int32_t rank, score;
    bool submitted;
  } expected[] = {{3, -12, true}, {1, 99, false}, {0, 5, false}, {0, 0, false}, {0, 0, true}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(table->rows[static_cast<size_t>(i)].rank, expected[i].rank) << i;
    EXPECT_EQ(table->rows[static_cast<size_t>(i)].score, expected[i].score) << i;
    EXPECT_EQ(table->rows[static_cast<size_t>(i)].submitted, expected[i].submitted) << i;
  }
  ASSERT_NE(m->FindRememberedUser(Str("p")), nullptr);
  // A later account for the same player replaces the earlier one.
  EXPECT_STREQ(m->FindRememberedUser(Str("p"))->name.CStr(), "second");
}

// The tables and accounts a manager holds, as one line: "table{rank/score/submitted/name/gameData/
// version/guid;...}" for each table in the manager's order, then "player=name/pass" for each account.
std::string Contents(HiscoreManager& m) {
  std::string text;
  // Tables and then accounts, each in the order their maps iterate.
  for (const auto& entry : m.mLocalTables) {
    text += std::string(entry.first.CStr()) + "{";
    for (const ScoreRow& r : entry.second->rows) {
      text += std::to_string(r.rank) + "/" + std::to_string(r.score) + "/" + (r.submitted ? "1" : "0") + "/" +
              r.name.CStr() + "/" + r.gameData.CStr() + "/" + r.version.CStr() + "/" + r.guid.CStr() + ";";
    }
    text += "} ";
  }
  for (const auto& entry : m.mRememberedUsers) {
    text += std::string(entry.first.CStr()) + "=" + entry.second->name.CStr() + "/" + entry.second->pass.CStr() + " ";
  }
  return text;
}

TEST_F(ScoreStoreTest, TheLoaderTakesTopLevelTablesAndAccountsAndTheFirstOfEachAttribute) {
  std::string folderPath;
  { folderPath = Make()->mDataFolder.CStr(); }
  struct Case {
    const char* what;
    const char* document;  // after the declaration
    const char* contents;  // as Contents gives them
  };
  const Case cases[] = {
      {"an attribute named twice: the first counts", "<score name=\"m\" name=\"x\"><row rank=\"1\" rank=\"2\" "
       "name=\"a\" name=\"b\" version=\"1\" version=\"2\"/></score>",
       "m{1/0/0/a//1/;} "},
      // The texts a row repeats from the row before are shared; a row without them has none.
      {"rows repeating texts, then one without them",
       "<score name=\"m\"><row name=\"a\" gameData=\"g\" version=\"v\" guid=\"1\"/><row name=\"a\" gameData=\"h\" "
       "version=\"v\" guid=\"2\"/><row guid=\"3\"/><row name=\"a\" version=\"w\"/></score>",
       "m{0/0/0/a/g/v/1;0/0/0/a/h/v/2;0/0/0////3;0/0/0/a//w/;} "},
      {"a row below another element is not the table's",
       "<score name=\"m\"><x><row rank=\"1\"/></x></score><score name=\"n\"><row rank=\"2\"><row rank=\"3\"/></row>"
       "</score>",
       "n{2/0/0////;} "},
      {"a later table of the same name replaces the earlier",
       "<score name=\"m\"><row rank=\"1\"/></score><score name=\"m\"><row rank=\"2\"/></score>", "m{2/0/0////;} "},
      {"accounts and tables only at the top", "<score name=\"m\"><user player=\"p\"/><row/></score><user player=\"q\" "
       "name=\"n\" pass=\"s\"><score name=\"x\"><row/></score></user>",
       "m{0/0/0////;} q=n/s "},
      {"end tags written out, references decoded", "<score name=\"a&amp;b\"><row rank=\"1\" name=\"&lt;i&gt;\">"
       "</row></score>",
       "a&b{1/0/0/<i>///;} "},
      {"cut off inside a row's start tag", "<score name=\"m\"><row rank=\"1\"/><row rank=\"2\" score=\"5",
       "m{1/0/0////;2/5/0////;} "},
  };
  for (const Case& c : cases) {
    // Each case overwrites the file with its own document and reads it with a new manager.
    WriteBytes(folderPath + "hiscore.dat", MakeScoreFile(kKey, std::string("<?xml version=\"1.0\"?>\n") + c.document));
    auto m = Make();
    EXPECT_EQ(Contents(*m), c.contents) << c.what;
  }
}

// A score file of any body whose length is whole blocks: encrypted without the pad block the
// cipher would add, then the checksum trailer. Its last decrypted byte is the pad count.
std::vector<uint8_t> ScoreFileOfBody(const std::string& body) {
  DataCipher cipher{Str(kKey)};
  int n = static_cast<int>(body.size());
  // The size asked for includes the pad block the cipher adds.
  std::vector<uint8_t> bytes(static_cast<size_t>(cipher.Encrypt(body.data(), n, nullptr, 0, false)));
  cipher.Encrypt(body.data(), n, bytes.data(), static_cast<int>(bytes.size()), false);
  bytes.resize(body.size());  // ECB: the pad block stands alone and is dropped
  uint32_t sum = HiscoreManager::Checksum(bytes.data(), bytes.size());
  uint8_t le[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                   static_cast<uint8_t>(sum >> 24)};
  std::vector<uint8_t> trailer(8);
  cipher.Encrypt(le, 4, trailer.data(), 8, false);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

// The loader decrypts the file where it read it and ends the text after the decrypted bytes: the
// text's end falls on every place a block allows, and never beyond the file.
TEST_F(ScoreStoreTest, TheTextEndsWhereThePadSaysInEveryBlockPosition) {
  std::string path;
  { path = Make()->ScoreFilePath().CStr(); }
  const std::string row = "<score name=\"m\"><row rank=\"1\" score=\"7\"/></score>";
  // Spaces are appended until the text plus the pad is a whole number of blocks, then the pad
  // bytes, each holding the pad count. With a pad of 8, the text fills whole blocks and a full
  // block of eight 8s follows.
  auto padded = [](std::string text, char pad) {
    while ((text.size() + static_cast<size_t>(pad)) % 8 != 0) text += ' ';
    return text + std::string(static_cast<size_t>(pad), pad);
  };
  struct Case {
    const char* what;
    std::string body;
    const char* contents;
  };
  const std::string text = "<?xml version=\"1.0\"?>\n" + row;
  // Sixteen spaces-and-pad bytes with a count of 0x7f is more pad than body, so no text is read. A
  // single block gives no table either.
  const Case cases[] = {
      {"text and zero end a block: a whole pad block", padded(text + '\0', 8), "m{1/7/0////;} "},
      {"a pad of one byte", padded(text + '\0', 1), "m{1/7/0////;} "},
      {"no zero after the text, which runs up to the pad", padded(text, 3), "m{1/7/0////;} "},
      {"a pad count of zero: the whole body is text", padded(text, 8).substr(0, padded(text, 8).size() - 1) + '\0',
       "m{1/7/0////;} "},
      {"a pad count larger than the body: no text", std::string(15, ' ') + '\x7f', ""},
      {"one block only", std::string("<x/>   ") + '\x01', ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.body.size() % 8, 0u) << c.what;
    WriteBytes(path, ScoreFileOfBody(c.body));
    auto m = Make();
    EXPECT_EQ(Contents(*m), c.contents) << c.what;
    // The checksum holds, so the file is treated as the game's own and is not moved aside.
    EXPECT_FALSE(fs::exists(path + ".unreadable")) << c.what;  // its checksum holds: it is the game's
  }
}

TEST_F(ScoreStoreTest, FullTableStillRewritesTheFile) {
  auto m = Make();
  // Scores 1000 down to 501 fill the table to 500 rows.
  for (int i = 0; i < 500; ++i) m->LogScore(1000 - i, Str(""));
  std::string path = m->ScoreFilePath().CStr();
  std::remove(path.c_str());
  // A score too low to enter is dropped, yet the file is still rewritten.
  m->LogScore(1, Str("not better"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(m->FindTable(Str(""))->count(), 500);
  EXPECT_EQ(m->FindTable(Str(""))->rows.back().score, 501);
  m->ClearScores();
  m->ClearScores();  // no table now: the file is written all the same
  EXPECT_TRUE(fs::exists(path));
}

// The plaintext of a score file holding one table "m" with these (rank, score) rows.
std::string TablePlaintext(const std::vector<std::pair<int32_t, int32_t>>& rows) {
  // Rows are written in the order given, with only rank and score.
  std::string text = "<?xml version=\"1.0\"?>\n<score name=\"m\">";
  for (const auto& r : rows)
    text += "<row rank=\"" + std::to_string(r.first) + "\" score=\"" + std::to_string(r.second) + "\"/>";
  return text + "</score>\n";
}

TEST_F(ScoreStoreTest, TablesReadFromAFileAreHeldToTheRulesByTheNextLog) {
  std::vector<std::pair<int32_t, int32_t>> long_table;
  // Ranks run 1 to 600, with scores 999 down to 400.
  for (int32_t i = 1; i <= 600; ++i) long_table.emplace_back(i, 1000 - i);
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> file;
    int32_t logged;
    size_t rows;
    std::pair<int32_t, int32_t> first, last;  // rank, score
  } cases[] = {
      // Every LogScore leaves at most 500 rows, also when the new score is dropped.
      {"600 rows, a score below row 500", long_table, 1, 500, {1, 999}, {500, 500}},
      {"600 rows, a score at the top", long_table, 5000, 500, {1, 5000}, {500, 501}},
      // A rank at the largest value stays there when a better score pushes it down.
      {"largest rank", {{1, 10}, {INT32_MAX, 5}}, 7, 3, {1, 10}, {INT32_MAX, 5}},
  };
  std::string folderPath;
  { folderPath = Make()->mDataFolder.CStr(); }
  for (const Case& c : cases) {
    WriteBytes(folderPath + "hiscore.dat", MakeScoreFile(kKey, TablePlaintext(c.file)));
    auto m = Make();
    m->SetProperty(HiscoreProperty::GameMode, Str("m"));
    // Loading keeps all the file's rows; the 500-row limit applies only at the next LogScore.
    ASSERT_EQ(m->FindTable(Str("m"))->rows.size(), c.file.size()) << c.what;
    m->LogScore(c.logged, Str(""));
    const std::vector<ScoreRow>& rows = m->FindTable(Str("m"))->rows;
    EXPECT_EQ(rows.size(), c.rows) << c.what;
    EXPECT_EQ(std::make_pair(rows.front().rank, rows.front().score), c.first) << c.what;
    // For the largest rank: 7 lands between 10 and 5, yet the row already at INT32_MAX stays at
    // that rank instead of running past it.
    EXPECT_EQ(std::make_pair(rows.back().rank, rows.back().score), c.last) << c.what;
  }
}

TEST_F(ScoreStoreTest, FailedSaveKeepsTheOldFileAndTheScoresInMemory) {
  auto m = Make();
  m->LogScore(10, Str("kept"));
  std::string path = m->ScoreFilePath().CStr();
  std::vector<uint8_t> before = ReadBytes(path);
  // The new file cannot be made where it is written first.
  fs::create_directory(path + ".new");
  m->LogScore(20, Str("in memory"));
  // The failed save leaves the old file byte for byte.
  EXPECT_EQ(ReadBytes(path), before);
  fs::remove(path + ".new");
  m->LogScore(30, Str("saved"));
  auto again = Make();
  // The score from the failed save stayed in memory and reaches the next good save.
  EXPECT_EQ(again->FindTable(Str(""))->count(), 3);
}

TEST_F(ScoreStoreTest, GameNamesThatLeaveTheirFolderGetNoDataFolder) {
  // Parent references, either separator and a drive-like colon all leave the folder. The file then
  // falls back to the bare name in the current folder.
  for (const char* name : {"..", "a/b", "a\\b", "c:x"}) {
    std::unique_ptr<HiscoreManager> m(HiscoreManager::Create(Str(name), Str(kKey), Str("1")));
    EXPECT_STREQ(m->mDataFolder.CStr(), "") << name;
    EXPECT_STREQ(m->ScoreFilePath().CStr(), "hiscore.dat");
  }
}

TEST_F(ScoreStoreTest, SameMapsGiveTheSameBytesOnEveryBuild) {
  // The reference file was written by this code; every build must read it and write it again
  // byte for byte, so that score files move between the Windows and Linux builds.
  std::vector<uint8_t> reference = ReadBytes(TW_TESTDATA_DIR "/hiscore_reference.dat");
  ASSERT_FALSE(reference.empty());
  std::string folderPath;
  { folderPath = Make()->mDataFolder.CStr(); }
  WriteBytes(folderPath + "hiscore.dat", reference);
  auto m = Make();
  ScoreTable* table = m->FindTable(Str("Easy"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count(), 2);
  EXPECT_STREQ(table->rows[0].name.CStr(), "Ann");
  EXPECT_STREQ(table->rows[0].guid.CStr(), "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(table->rows[1].submitted);
  EXPECT_STREQ(m->FindRememberedUser(Str("Ann"))->name.CStr(), "ann1");
  // Encryption and layout are fixed: saving what was loaded must give back the reference bytes
  // unchanged.
  m->SaveScoreFile();
  EXPECT_EQ(ReadBytes(m->ScoreFilePath().CStr()), reference);
}

}  // namespace
}  // namespace tw
