// The score file read on its own: the same checksum and the same reading as the game's start,
// with a verdict instead of a log line; and why a file that does not open fails.
#include "hiscore/score_file_reader.h"

#include <cstring>
#include <map>

#include "hiscore/hiscore_manager.h"
#include "hiscore/score_document.h"

namespace tw {
namespace {

constexpr size_t kTrailerSize = 8;
constexpr size_t kBlockSize = 8;
const char kDocumentStart[] = "<?xml ve";  // the first block of every file the game writes

// Decrypts the 8 bytes at `offset` as one block, without the pad rule. The cipher is used block
// by block, so the block is decrypted beside a block that holds only padding.
bool DecryptBlock(const std::vector<uint8_t>& bytes, size_t offset, const DataCipher& cipher,
                  uint8_t plain[kBlockSize]) {
  uint8_t two[2 * kBlockSize] = {};
  std::memcpy(two, bytes.data() + offset, kBlockSize);
  if (cipher.Encrypt(nullptr, 0, two + kBlockSize, kBlockSize, false) != 0) return false;
  if (cipher.Decrypt(two, sizeof two, nullptr, 0, false) != static_cast<int>(kBlockSize)) return false;
  return cipher.Decrypt(two, sizeof two, plain, kBlockSize, false) == 0;
}

// True when the body's first block is the start of a score document, or its last block ends in
// the pad that follows the text's terminating zero (1 to 8 bytes of the pad's length).
bool OpensWithKey(const std::vector<uint8_t>& bytes, const DataCipher& cipher) {
  uint8_t plain[kBlockSize];
  if (DecryptBlock(bytes, 0, cipher, plain) && std::memcmp(plain, kDocumentStart, kBlockSize) == 0) return true;
  size_t last = bytes.size() - kTrailerSize - kBlockSize;
  if (!DecryptBlock(bytes, last, cipher, plain)) return false;
  uint8_t pad = plain[kBlockSize - 1];
  if (pad < 1 || pad > kBlockSize) return false;
  for (size_t i = kBlockSize - pad; i < kBlockSize; ++i) {
    if (plain[i] != pad) return false;
  }
  return pad == kBlockSize || plain[kBlockSize - 1 - pad] == '\0';
}

bool WholeBlocks(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= kTrailerSize + kBlockSize && bytes.size() % kBlockSize == 0 &&
         bytes.size() <= static_cast<size_t>(INT32_MAX);
}

}  // namespace

ScoreFileVerdict WhyScoreFileFails(const std::vector<uint8_t>& bytes, const DataCipher& cipher) {
  if (!WholeBlocks(bytes)) return ScoreFileVerdict::kNotWholeBlocks;
  return OpensWithKey(bytes, cipher) ? ScoreFileVerdict::kChanged : ScoreFileVerdict::kKeyDoesNotFit;
}

ScoreFileVerdict ReadScoreFileBytes(const std::vector<uint8_t>& bytes, const DataCipher& cipher,
                                    ScoreFileContents* out) {
  if (!WholeBlocks(bytes)) return ScoreFileVerdict::kNotWholeBlocks;
  if (!HiscoreManager::ChecksumHolds(bytes.data(), bytes.size(), cipher)) return WhyScoreFileFails(bytes, cipher);

  int bodySize = static_cast<int>(bytes.size() - kTrailerSize);
  int plainSize = cipher.Decrypt(bytes.data(), bodySize, nullptr, 0, false);
  std::vector<char> plain(static_cast<size_t>(plainSize) + 1, '\0');
  if (plainSize > 0) cipher.Decrypt(bytes.data(), bodySize, plain.data(), plainSize, false);
  // The game writes its text with a terminating zero; a text without one was not written by it.
  if (plainSize == 0 || std::memchr(plain.data(), '\0', static_cast<size_t>(plainSize)) == nullptr ||
      std::strncmp(plain.data(), kDocumentStart, kBlockSize) != 0) {
    return ScoreFileVerdict::kNotADocument;
  }

  ScoreDocument document;
  ReadScoreDocument(plain.data(), &document);
  // Keyed as the game keys them: a later element of the same name replaces an earlier one.
  std::map<Str, RememberedUser, StrLess> users;
  std::map<Str, ScoreTable, StrLess> tables;
  for (const RememberedUser& user : document.users) users[user.player] = user;
  for (const ScoreTable& table : document.tables) tables[table.name] = table;
  out->tables.clear();
  out->users.clear();
  for (auto& t : tables) out->tables.push_back(t.second);
  for (auto& u : users) out->users.push_back(u.second);
  return ScoreFileVerdict::kGood;
}

}  // namespace tw
