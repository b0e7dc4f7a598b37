// Reading a submission.
#include "submission.h"

#include "core/data_cipher.h"
#include "core/lenient_number.h"
#include "core/xml_node.h"

#include <memory>

namespace hiscore {
namespace {

// One message serves every unreadable case, so a reply does not reveal which check a submission
// failed.
const char kUnreadable[] = "The score could not be read. Please try again.";

// Requires exactly 32 characters, each a digit or lower-case a to f; an upper-case hex digit is
// refused.
bool IsGuid(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Takes the text by value and returns it at the same length; tab, line feed, carriage return and
// bytes from 0x80 up pass unchanged.
std::string XmlSafe(std::string text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') c = '?';
  }
  return text;
}

GameCiphers MakeGameCiphers(const std::string& keys) {
  GameCiphers ciphers;
  // The <= makes the text after the last comma, or the whole text when there is no comma, a key
  // too: "a,b" gives ciphers for "a" and "b".
  for (size_t start = 0; start <= keys.size();) {
    size_t comma = keys.find(',', start);
    if (comma == std::string::npos) comma = keys.size();
    ciphers.emplace_back(new tw::DataCipher(tw::Str(keys.substr(start, comma - start).c_str())));
    start = comma + 1;
  }
  return ciphers;
}

std::string ReadSubmission(const std::string& encrypted, const GameCiphers& ciphers,
                           const std::string& game, Submission* out, bool* wrongKey) {
  if (wrongKey != nullptr) *wrongKey = false;
  std::unique_ptr<tw::XmlNode> document;
  tw::XmlNode* score = nullptr;
  // Tries the ciphers in order and stops at the first whose plain text has a "score" element; with
  // no ciphers the loop never runs and the call reports a wrong key.
  for (size_t k = 0; score == nullptr && k < ciphers.size(); ++k) {
    const tw::DataCipher& cipher = *ciphers[k];
    int n = static_cast<int>(encrypted.size());
    // The first call, given no buffer, returns the plain text's size; a size of zero or less
    // leaves an empty text, which parses to no "score".
    int size = cipher.Decrypt(encrypted.data(), n, nullptr, 0, true);
    std::string plain(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) cipher.Decrypt(encrypted.data(), n, plain.data(), size, true);
    // document owns the parsed tree that score points into, so it must live until the attributes
    // are read; each reset frees the previous attempt's tree.
    document.reset(new tw::XmlNode());
    document->ParseText(plain.c_str());
    score = document->FindChild("score");
  }
  if (score == nullptr) {
    if (wrongKey != nullptr) *wrongKey = true;
    return kUnreadable;
  }
  auto attribute = [score](const char* name) { return std::string(score->GetAttribute(name).CStr()); };
  std::string claimedGame = attribute("game");
  out->score.guid = attribute("guid");
  // A submission without a game attribute is accepted for any game; one that names a game must
  // name this one.
  if (!IsGuid(out->score.guid) || attribute("score").empty() || (!claimedGame.empty() && claimedGame != game))
    return kUnreadable;
  out->score.score = tw::ParseLenientInt(attribute("score").c_str());
  out->score.name = attribute("name");
  out->score.data = attribute("data");
  out->score.version = attribute("ver");
  out->password = attribute("password");
  out->type = attribute("type");
  // Lengths are checked before XmlSafe, which never changes a length, so the limits apply to what
  // is stored; the password is never passed through XmlSafe.
  if (out->score.name.size() > kMaxTextLength) return "The name is too long.";
  if (out->score.data.size() > kMaxTextLength) return "The game data is too long.";
  if (out->score.version.size() > kMaxTextLength || out->password.size() > kMaxTextLength) return kUnreadable;
  if (out->type.size() > kMaxTypeLength) return "The game mode is too long.";
  out->score.name = XmlSafe(out->score.name);
  out->score.data = XmlSafe(out->score.data);
  out->score.version = XmlSafe(out->score.version);
  out->type = XmlSafe(out->type);
  return "";
}

}  // namespace hiscore
