// Making the Xtra's requests.
#include "xtra_request.h"

#include <cstdio>

#include "core/data_cipher.h"
#include "core/xml_node.h"
#include "loopback_client.h"

namespace hiscore {
namespace test {

// Key text for the cipher that encrypts submissions; the fixture server is started with the same
// text so it can decrypt and log them.
const char kDemoKey[] = "c2VjcmV0a2V5";

std::string GuidText(int n) {
  char text[33];
  // Pads n in lowercase hexadecimal to 32 digits, so 26 gives thirty zeros then "1a"; the 33-byte
  // buffer holds the 32 digits plus the terminator.
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

std::string SubmitTarget(const ScoreToSend& f) {
  tw::XmlNode s("score");
  s.SetAttribute("guid", f.guid.c_str());
  s.SetAttribute("name", f.name.c_str());
  if (!f.password.empty()) s.SetAttribute("password", f.password.c_str());
  s.SetAttribute("type", f.type.c_str());
  s.SetAttribute("game", "Demo");
  s.SetAttribute("score", f.score);
  // Password and data are written only when non-empty; guid, name, type, game and score always
  // are.
  if (!f.data.empty()) s.SetAttribute("data", f.data.c_str());
  std::string doc = "<?xml version=\"1.0\"?>\n" + std::string(s.ToText().CStr());
  tw::DataCipher cipher{tw::Str(kDemoKey)};
  // The first call, with no output buffer, returns the size needed; the second call fills a string
  // of exactly that size.
  int size = cipher.Encrypt(doc.data(), static_cast<int>(doc.size()), nullptr, 0, true);
  std::string text(static_cast<size_t>(size), '\0');
  cipher.Encrypt(doc.data(), static_cast<int>(doc.size()), text.data(), size, true);
  return "/go/hiscore?lang=en&ver=1.0&game=Demo&action=submit&score=" + UrlEncode(text.c_str());
}

// Only type is URL-encoded; table goes into the target as it stands, and the count asked for is
// always 500.
std::string ListTarget(const std::string& table, const std::string& type) {
  return "/go/hiscore?lang=en&ver=1.0&action=get&game=Demo&type=" + UrlEncode(type) + "&table=" + table +
         "&numScores=500";
}

}  // namespace test
}  // namespace hiscore
