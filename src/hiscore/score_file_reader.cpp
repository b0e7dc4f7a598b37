// The score file read on its own: the same checksum and the same reading as the game's start,
// with a verdict instead of a log line.
#include "hiscore/score_file_reader.h"

#include <cstring>
#include <map>

#include "core/xml_node.h"
#include "hiscore/hiscore_manager.h"

namespace tw {
namespace {

constexpr size_t kTrailerSize = 8;
constexpr size_t kBlockSize = 8;
const char kDocumentStart[] = "<?xml ve";  // the first block of every file the game writes

// True when the first block of the body decrypts to the start of a score document. The cipher
// is used block by block, so the block is decrypted beside a block that holds only padding.
bool FirstBlockOpens(const std::vector<uint8_t>& bytes, const DataCipher& cipher) {
  if (bytes.size() < kTrailerSize + kBlockSize) return false;
  uint8_t two[2 * kBlockSize] = {};
  std::memcpy(two, bytes.data(), kBlockSize);
  if (cipher.Encrypt(nullptr, 0, two + kBlockSize, kBlockSize, false) != 0) return false;
  uint8_t plain[2 * kBlockSize] = {};
  if (cipher.Decrypt(two, sizeof two, nullptr, 0, false) != static_cast<int>(kBlockSize)) return false;
  cipher.Decrypt(two, sizeof two, plain, kBlockSize, false);
  return std::memcmp(plain, kDocumentStart, kBlockSize) == 0;
}

}  // namespace

ScoreFileVerdict ReadScoreFileBytes(const std::vector<uint8_t>& bytes, const DataCipher& cipher,
                                    ScoreFileContents* out) {
  if (bytes.size() < kTrailerSize + kBlockSize || bytes.size() % kBlockSize != 0 ||
      bytes.size() > static_cast<size_t>(INT32_MAX)) {
    return ScoreFileVerdict::kNotWholeBlocks;
  }
  if (!HiscoreManager::ChecksumHolds(bytes.data(), bytes.size(), cipher)) {
    return FirstBlockOpens(bytes, cipher) ? ScoreFileVerdict::kChanged : ScoreFileVerdict::kKeyDoesNotFit;
  }

  int bodySize = static_cast<int>(bytes.size() - kTrailerSize);
  int plainSize = cipher.Decrypt(bytes.data(), bodySize, nullptr, 0, false);
  std::vector<char> plain(static_cast<size_t>(plainSize) + 1, '\0');
  if (plainSize > 0) cipher.Decrypt(bytes.data(), bodySize, plain.data(), plainSize, false);
  // The game writes its text with a terminating zero; a text without one was not written by it.
  if (plainSize == 0 || std::memchr(plain.data(), '\0', static_cast<size_t>(plainSize)) == nullptr ||
      std::strncmp(plain.data(), kDocumentStart, kBlockSize) != 0) {
    return ScoreFileVerdict::kNotADocument;
  }

  XmlNode document;
  document.ParseText(plain.data());
  // Keyed as the game keys them: a later element of the same name replaces an earlier one.
  std::map<Str, RememberedUser, StrLess> users;
  std::map<Str, ScoreTable, StrLess> tables;
  Str name;
  XmlNode* element = nullptr;
  document.BeginChildren();
  while (document.NextChild(&name, &element)) {
    if (!(name == Str("user"))) continue;
    RememberedUser user;
    user.player = element->GetAttribute("player");
    user.name = element->GetAttribute("name");
    user.pass = element->GetAttribute("pass");
    users[user.player] = user;
  }
  document.BeginChildren();
  while (document.NextChild(&name, &element)) {
    if (!(name == Str("score")) || element->FindChild("row") == nullptr) continue;
    ScoreTable table;
    table.name = element->GetAttribute("name");
    element->BeginChildren();
    Str childName;
    XmlNode* child = nullptr;
    while (element->NextChild(&childName, &child)) {
      if (!(childName == Str("row"))) continue;
      table.rows.push_back(HiscoreManager::ReadRow(*child));
    }
    tables[table.name] = table;
  }
  out->tables.clear();
  out->users.clear();
  for (auto& t : tables) out->tables.push_back(t.second);
  for (auto& u : users) out->users.push_back(u.second);
  return ScoreFileVerdict::kGood;
}

}  // namespace tw
