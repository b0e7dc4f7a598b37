// The service's actions and their reply documents, written with the Xtra's own XML writer and
// read with its cipher, so both ends agree on every byte.
#include "service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "core/data_cipher.h"
#include "core/lenient_number.h"
#include "core/xml_node.h"

namespace hiscore {
namespace {

const char kDeclaration[] = "<?xml version=\"1.0\"?>\n";
const int kMaxScores = 500;

struct Category {
  const char* id;
  const char* name;
};
const Category kCategories[] = {{"alltime", "All time"}, {"month", "This month"}, {"week", "This week"}, {"today", "Today"}};

std::string Field(const Fields& fields, const char* name, bool* present = nullptr) {
  auto found = fields.find(name);
  if (present != nullptr) *present = found != fields.end();
  return found == fields.end() ? std::string() : found->second;
}

std::string Reply(tw::XmlNode& hiscore) { return kDeclaration + std::string(hiscore.ToText().CStr()); }

bool IsGuid(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string HashPassword(const std::string& password, const std::string& salt, int iterations) {
  unsigned char hash[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof hash, hash);
  return std::string(reinterpret_cast<char*>(hash), sizeof hash);
}

}  // namespace

// A node's text comes only from a parse, so a reply with a text element is read in, then written.
std::string TextReply(const char* element, const std::string& text) {
  std::string escaped = tw::XmlEscape(text.c_str()).CStr();
  tw::XmlNode document;
  document.ParseText(("<hiscore><" + std::string(element) + ">" + escaped + "</" + element + "></hiscore>").c_str());
  return Reply(*document.Child(0));
}

std::string MessageReply(const std::string& text) { return TextReply("message", text); }

std::string ProtocolErrorReply(const std::string& text) { return TextReply("protocolError", text); }

std::string Service::Handle(const Fields& fields) {
  bool hasAction = false, hasGame = false;
  std::string action = Field(fields, "action", &hasAction);
  std::string game = Field(fields, "game", &hasGame);
  if (!hasAction) return ProtocolErrorReply("Missing required parameter: action");
  if (!hasGame) return ProtocolErrorReply("Missing required parameter: game");
  auto known = mGames.find(game);
  if (known == mGames.end()) return MessageReply("Unknown game: " + game);
  std::lock_guard<std::mutex> lock(mMutex);
  if (action == "tables") return Tables(game);
  if (action == "get") return Get(game, fields);
  if (action == "submit") return Submit(game, known->second, fields);
  return ProtocolErrorReply("Unknown action: " + action);
}

std::string Service::Tables(const std::string&) {
  tw::XmlNode hiscore("hiscore");
  tw::XmlNode* tables = hiscore.AddChild("tables");
  for (const Category& c : kCategories) {
    tw::XmlNode* table = tables->AddChild("table");
    table->SetAttribute("table", c.id);
    table->SetAttribute("name", c.name);
  }
  return Reply(hiscore);
}

int64_t Service::WindowStart(const std::string& table) const {
  std::time_t t = static_cast<std::time_t>(now());
  std::tm day{};
  gmtime_r(&t, &day);
  int64_t midnight = static_cast<int64_t>(t) - day.tm_hour * 3600 - day.tm_min * 60 - day.tm_sec;
  if (table == "today") return midnight;
  if (table == "week") return midnight - ((day.tm_wday + 6) % 7) * 86400;  // since Monday
  if (table == "month") return midnight - (day.tm_mday - 1) * 86400;
  return 0;  // all time, and any identifier not known
}

std::string Service::Get(const std::string& game, const Fields& fields) {
  bool hasType = false;
  std::string type = Field(fields, "type", &hasType);
  if (!hasType) return MessageReply("Missing required parameter: type");
  int limit = tw::ParseLenientInt(Field(fields, "numScores").c_str());
  if (limit <= 0 || limit > kMaxScores) limit = kMaxScores;
  std::string account = Field(fields, "username");
  std::vector<StoredScore> scores = mStore->Scores(game, type, WindowStart(Field(fields, "table")), limit);

  tw::XmlNode hiscore("hiscore");
  tw::XmlNode* list = hiscore.AddChild("scores");
  int rank = 0;
  for (const StoredScore& s : scores) {
    tw::XmlNode* entry = list->AddChild("score");
    entry->SetAttribute("rank", ++rank);
    entry->SetAttribute("score", s.score);
    entry->SetAttribute("name", s.name.c_str());
    entry->SetAttribute("data", s.data.c_str());
    entry->SetAttribute("ver", s.version.c_str());
    entry->SetAttribute("guid", s.guid.c_str());
    entry->SetAttribute("anonymous", s.account.empty() ? "true" : "false");
    if (!account.empty() && s.account == account) entry->SetAttribute("account", "true");
  }
  return Reply(hiscore);
}

std::string Service::Submit(const std::string& game, const std::string& key, const Fields& fields) {
  bool hasScore = false;
  std::string encrypted = Field(fields, "score", &hasScore);
  if (!hasScore) return MessageReply("Missing required parameter: score");
  tw::DataCipher cipher{tw::Str(key.c_str())};
  int n = static_cast<int>(encrypted.size());
  int size = cipher.Decrypt(encrypted.data(), n, nullptr, 0, true);
  std::string plain(static_cast<size_t>(size), '\0');
  if (size > 0) cipher.Decrypt(encrypted.data(), n, plain.data(), size, true);

  tw::XmlNode document;
  document.ParseText(plain.c_str());
  tw::XmlNode* score = document.FindChild("score");
  StoredScore s;
  if (score != nullptr) {
    s.guid = score->GetAttribute("guid").CStr();
    s.name = score->GetAttribute("name").CStr();
    s.data = score->GetAttribute("data").CStr();
    s.version = score->GetAttribute("ver").CStr();
    s.score = tw::ParseLenientInt(score->GetAttribute("score").CStr());
  }
  std::string type = score ? score->GetAttribute("type").CStr() : "";
  std::string claimedGame = score ? score->GetAttribute("game").CStr() : "";
  if (score == nullptr || !IsGuid(s.guid) || score->GetAttribute("score").Length() == 0 ||
      (!claimedGame.empty() && claimedGame != game))
    return MessageReply("The score could not be read. Please try again.");

  std::string password = score->GetAttribute("password").CStr();
  if (!password.empty()) {
    std::string salt, stored;
    int iterations = 0;
    if (mStore->Account(game, s.name, &salt, &stored, &iterations)) {
      std::string hash = HashPassword(password, salt, iterations);
      if (hash.size() != stored.size() || CRYPTO_memcmp(hash.data(), stored.data(), hash.size()) != 0)
        return MessageReply("hiscore.error.invalidUsernameOrPassword: wrong user name or password");
    } else {
      std::string newSalt(16, '\0');
      RAND_bytes(reinterpret_cast<unsigned char*>(newSalt.data()), static_cast<int>(newSalt.size()));
      mStore->AddAccount(game, s.name, newSalt, HashPassword(password, newSalt, passwordIterations), passwordIterations);
    }
    s.account = s.name;
  }
  s.created = now();
  mStore->AddScore(game, type, s);  // a GUID already stored is not stored again

  tw::XmlNode hiscore("hiscore");
  int rank = mStore->RankOf(game, s.guid);
  if (rank > 0 && rank <= kMaxScores) hiscore.AddChild("score")->SetAttribute("rank", rank);
  return Reply(hiscore);
}

}  // namespace hiscore
