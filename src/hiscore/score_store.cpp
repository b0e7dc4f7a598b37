// The local score store: ranking logged scores, remembered accounts, and the encrypted score file
// "hiscore.dat" with its checksum trailer.
//
// The file: the plaintext (an XML declaration, one "user" element per remembered account, one
// "score" element per table) with a terminating zero byte, encrypted in the cipher's binary
// form; then 8 bytes: the checksum of those encrypted bytes, 4 bytes least significant first,
// encrypted the same way.
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/guid.h"
#include "core/log.h"
#include "core/xml_node.h"
#include "hiscore/hiscore_manager.h"
#include "hiscore/score_document.h"
#include "hiscore/score_file_reader.h"
#include "platform/platform.h"

namespace tw {
namespace {

constexpr size_t kMaxRows = 500;
constexpr size_t kTrailerSize = 8;
// The checksum's starting accumulator. Stored files depend on it: never change it.
constexpr uint32_t kChecksumSeed = 0x5A3C96E1u;
// How many score files that did not open are kept beside the score file: the newest is
// "hiscore.dat.unreadable", the older ones "hiscore.dat.unreadable.2" and so on.
constexpr int kKeptUnreadableFiles = 3;

// Writes the `size` bytes at `bytes` to `path` through a file beside it, which then replaces the
// old one in one step, so that a failure at any point leaves the previous file whole.
bool WriteFileSafely(const Str& path, const void* bytes, size_t size) {
  Str temporary = path + Str(".new");
  std::FILE* file = platform::OpenFile(temporary.CStr(), "wb");
  if (file == nullptr) return false;
  bool written = platform::WriteAll(file, bytes, size);
  bool flushed = written && platform::FlushToDisk(file);
  bool closed = std::fclose(file) == 0;
  if (written && flushed && closed && platform::MoveFileOver(temporary.CStr(), path.CStr())) return true;
  platform::RemoveFile(temporary.CStr());
  return false;
}

// Reads the rest of `file` into *bytes: at the size the file says it has, in one read, and on in
// chunks for anything that turns out to follow.
void ReadWhole(std::FILE* file, std::vector<uint8_t>* bytes) {
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) size = -1;
  if (size > 0 && static_cast<unsigned long>(size) <= static_cast<unsigned long>(INT32_MAX)) {
    bytes->resize(static_cast<size_t>(size));
    bytes->resize(std::fread(bytes->data(), 1, bytes->size(), file));
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
}

// Appends the score file's plaintext to *text, which grows in amortised time (a Str grows
// exactly, which would copy the text per element).
void AppendScoreFileText(const HiscoreManager& manager, std::string* out) {
  std::string& text = *out;
  text += "<?xml version=\"1.0\"?>\n";
  for (const auto& entry : manager.mRememberedUsers) {
    XmlNode user("user");
    user.SetAttribute("player", entry.second->player.CStr());
    user.SetAttribute("name", entry.second->name.CStr());
    user.SetAttribute("pass", entry.second->pass.CStr());
    text += user.ToText().CStr();
  }
  // One text per name, shared by every row's element and attributes.
  const Str kRow("row"), kRank("rank"), kScore("score"), kSubmit("submit"), kGuid("guid"), kName("name"),
      kGameData("gameData"), kVersion("version");
  for (const auto& entry : manager.mLocalTables) {
    const ScoreTable& table = *entry.second;
    XmlNode score("score");
    score.SetAttribute("name", table.name.CStr());
    for (const ScoreRow& r : table.rows) {
      XmlNode* row = score.AddChild(kRow);
      row->SetAttribute(kRank, r.rank);
      row->SetAttribute(kScore, r.score);
      row->SetAttribute(kSubmit, r.submitted ? 1 : 0);
      // The row's own texts are shared, not copied.
      if (r.guid.Length() > 0) row->SetAttribute(kGuid, r.guid);
      if (r.name.Length() > 0) row->SetAttribute(kName, r.name);
      if (r.gameData.Length() > 0) row->SetAttribute(kGameData, r.gameData);
      if (r.version.Length() > 0) row->SetAttribute(kVersion, r.version);
    }
    text += score.ToText().CStr();
  }
}

}  // namespace

ScoreTable* HiscoreManager::NewTable(const Str& name) {
  auto table = std::make_unique<ScoreTable>();
  table->name = name;
  table->serial = mNextTableSerial++;
  ScoreTable* made = table.get();
  mLocalTables[name] = std::move(table);
  return made;
}

ScoreTable* HiscoreManager::FindTable(const Str& gameMode) {
  auto found = mLocalTables.find(gameMode);
  return found == mLocalTables.end() ? nullptr : found->second.get();
}

void HiscoreManager::LogScore(int32_t score, const Str& gameData) {
  ScoreTable* table = FindTable(mGameMode);
  ScoreRow row;
  row.score = score;
  row.name = mPlayerName;
  row.gameData = gameData;
  row.version = mGameVersion;
  row.anonymous = true;
  row.submitted = false;
  row.guid = NewGuidText();

  if (table == nullptr) {
    row.rank = 1;
    NewTable(mGameMode)->rows.push_back(row);
  } else {
    std::vector<ScoreRow>& rows = table->rows;
    size_t position = 0;
    while (position < rows.size() && rows[position].score >= score) ++position;  // an older score wins a tie
    if (position < kMaxRows) {
      row.rank = position < rows.size() ? rows[position].rank : static_cast<int32_t>(position + 1);
      for (size_t i = position; i < rows.size(); ++i) {
        // A rank read from a file may already be the largest there is: it stays there.
        if (rows[i].score != score && rows[i].rank < INT32_MAX) ++rows[i].rank;
      }
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(position), row);
    }
    // Also when the new row was dropped: a table read from a file may hold more rows.
    if (rows.size() > kMaxRows) rows.resize(kMaxRows);
  }
  SaveScoreFile();
}

void HiscoreManager::ClearScores() {
  mLocalTables.erase(mGameMode);
  SaveScoreFile();
}

ScoreRow* HiscoreManager::FindBestUnsubmittedRow(ScoreTable* table, const Str& playerName) {
  if (table == nullptr) return nullptr;
  for (ScoreRow& row : table->rows) {
    if (row.name == playerName && !row.submitted) return &row;
  }
  return nullptr;
}

void HiscoreManager::MarkSubmitted(ScoreTable* table, const Str& playerName) {
  if (table == nullptr) return;
  for (ScoreRow& row : table->rows) {
    if (row.name == playerName) row.submitted = true;
  }
}

void HiscoreManager::RememberUser(const Str& player, const Str& name, const Str& pass) {
  std::unique_ptr<RememberedUser>& user = mRememberedUsers[player];
  if (!user) user = std::make_unique<RememberedUser>();
  user->player = player;
  user->name = name;
  user->pass = pass;
}

void HiscoreManager::ForgetUser(const Str& player) { mRememberedUsers.erase(player); }

RememberedUser* HiscoreManager::FindRememberedUser(const Str& player) {
  auto found = mRememberedUsers.find(player);
  return found == mRememberedUsers.end() ? nullptr : found->second.get();
}

Str HiscoreManager::ScoreFilePath() const { return mDataFolder + Str("hiscore.dat"); }

uint32_t HiscoreManager::Checksum(const uint8_t* bytes, size_t count) {
  uint8_t accumulator[4] = {static_cast<uint8_t>(kChecksumSeed), static_cast<uint8_t>(kChecksumSeed >> 8),
                            static_cast<uint8_t>(kChecksumSeed >> 16), static_cast<uint8_t>(kChecksumSeed >> 24)};
  // Byte i goes into accumulator byte i mod 4: whole 4-byte groups can be folded in at once.
  size_t i = 0;
  uint32_t folded = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    folded ^= word;
  }
  uint8_t fold[4];
  std::memcpy(fold, &folded, 4);
  for (int k = 0; k < 4; ++k) accumulator[k] ^= fold[k];  // byte order of memory, on any host
  for (; i < count; ++i) accumulator[i % 4] ^= bytes[i];
  return uint32_t{accumulator[0]} | (uint32_t{accumulator[1]} << 8) | (uint32_t{accumulator[2]} << 16) |
         (uint32_t{accumulator[3]} << 24);
}

Str HiscoreManager::ScoreFilePlaintext() const {
  std::string text;
  AppendScoreFileText(*this, &text);
  return Str(text.c_str());
}

void HiscoreManager::SaveScoreFile() {
  if (mScoreFileHeld) return;
  // The plaintext is gathered in the buffer that is written, reserved at about the last file's
  // size so that it is not copied as it grows, then encrypted there in place with the checksum
  // trailer after it: the bytes written are the only whole copy of the file.
  std::string bytes;
  bytes.reserve(mScoreFileSize + mScoreFileSize / 16 + 4096);
  AppendScoreFileText(*this, &bytes);
  if (bytes.size() >= static_cast<size_t>(INT32_MAX) - 16) return;  // beyond what the cipher counts
  int plainLength = static_cast<int>(bytes.size()) + 1;  // the terminating zero is encrypted with the text
  int bodySize = mCipher->Encrypt(bytes.data(), plainLength, nullptr, 0, false);
  bytes.resize(static_cast<size_t>(bodySize) + kTrailerSize);  // the zero, the pad's room and the trailer's
  auto* body = reinterpret_cast<uint8_t*>(&bytes[0]);
  mCipher->Encrypt(body, plainLength, body, bodySize, false);

  uint32_t checksum = Checksum(body, static_cast<size_t>(bodySize));
  uint8_t sum[4] = {static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
                    static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)};
  mCipher->Encrypt(sum, 4, body + bodySize, static_cast<int>(kTrailerSize), false);
  // A save that fails leaves the previous file and the tables in memory as they were, so the
  // next successful save writes everything.
  if (WriteFileSafely(ScoreFilePath(), body, bytes.size())) {
    mScoreFileSize = bytes.size();
    return;
  }
  // Said in the log, where the game's maker looks: a player whose scores are not kept (a full disk,
  // a folder that refuses writes) would otherwise lose them at the end of the session unseen.
  LogWrite("HiScores: the score file could not be saved as %s; the scores stay in memory until a save succeeds",
           platform::PathForLog(ScoreFilePath().CStr()).c_str());
}

Str HiscoreManager::UnreadableScoreFilePath(int age) const {
  Str path = ScoreFilePath() + Str(".unreadable");
  if (age <= 1) return path;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%d", age);
  return path + Str(suffix);
}

void HiscoreManager::KeepUnreadableScoreFile(ScoreFileVerdict why) {
  const char* reason = "is damaged: it opens with this key, but its checksum does not hold";
  if (why == ScoreFileVerdict::kKeyDoesNotFit) {
    reason = "does not open with this key (another key wrote it, or it is damaged at both ends)";
  } else if (why == ScoreFileVerdict::kNotWholeBlocks) {
    reason = "is damaged: it was cut short or has bytes added";
  }
  // The older kept files move one place on, the oldest giving way.
  for (int age = kKeptUnreadableFiles; age > 1; --age) {
    Str older = UnreadableScoreFilePath(age - 1);
    if (platform::PathExists(older.CStr())) platform::MoveFileOver(older.CStr(), UnreadableScoreFilePath(age).CStr());
  }
  Str kept = UnreadableScoreFilePath(1);
  if (platform::MoveFileOver(ScoreFilePath().CStr(), kept.CStr())) {
    LogWrite("HiScores: the score file %s; kept as %s", reason, platform::PathForLog(kept.CStr()).c_str());
    return;
  }
  // Writing over it would lose the player's scores for good: this session's scores stay in
  // memory only.
  mScoreFileHeld = true;
  LogWrite("HiScores: the score file %s; it could not be moved to %s, so it stays as %s and this session's "
           "scores are not saved",
           reason, platform::PathForLog(kept.CStr()).c_str(), platform::PathForLog(ScoreFilePath().CStr()).c_str());
}

bool HiscoreManager::ChecksumHolds(const uint8_t* bytes, size_t size, const DataCipher& cipher) {
  if (size <= kTrailerSize || size > static_cast<size_t>(INT32_MAX)) return false;
  int bodySize = static_cast<int>(size - kTrailerSize);
  uint32_t computed = Checksum(bytes, static_cast<size_t>(bodySize));
  uint8_t sum[8] = {};
  int sumSize = cipher.Decrypt(bytes + bodySize, static_cast<int>(kTrailerSize), nullptr, 0, false);
  if (sumSize >= 4) cipher.Decrypt(bytes + bodySize, static_cast<int>(kTrailerSize), sum, sumSize, false);
  uint32_t stored = uint32_t{sum[0]} | (uint32_t{sum[1]} << 8) | (uint32_t{sum[2]} << 16) | (uint32_t{sum[3]} << 24);
  return sumSize >= 4 && stored == computed;
}

void HiscoreManager::LoadScoreFile() {
  std::FILE* file = platform::OpenFile(ScoreFilePath().CStr(), "rb");
  if (file == nullptr) return;
  std::vector<uint8_t> bytes;
  ReadWhole(file, &bytes);
  std::fclose(file);
  if (bytes.size() <= kTrailerSize || bytes.size() > static_cast<size_t>(INT32_MAX)) return;

  if (!ChecksumHolds(bytes.data(), bytes.size(), *mCipher)) {
    LogWrite("HiScores: Checksum did not match! Ignoring saved score data.\n");
    KeepUnreadableScoreFile(WhyScoreFileFails(bytes, *mCipher));
    return;
  }

  mScoreFileSize = bytes.size();
  // Decrypted where it was read, and parsed where it was decrypted: no other copy of the file is
  // made. The text's terminating zero goes after the decrypted bytes, over the pad or the trailer,
  // which are no longer needed.
  int bodySize = static_cast<int>(bytes.size() - kTrailerSize);
  int plainSize = mCipher->Decrypt(bytes.data(), bodySize, nullptr, 0, false);
  if (plainSize > 0) mCipher->Decrypt(bytes.data(), bodySize, bytes.data(), plainSize, false);
  bytes[static_cast<size_t>(plainSize)] = '\0';
  ScoreDocument document;
  ReadScoreDocument(reinterpret_cast<const char*>(bytes.data()), &document);

  for (RememberedUser& read : document.users) {
    auto user = std::make_unique<RememberedUser>(std::move(read));
    Str key = user->player;
    mRememberedUsers[key] = std::move(user);
  }
  for (ScoreTable& read : document.tables) NewTable(read.name)->rows = std::move(read.rows);
}

}  // namespace tw
