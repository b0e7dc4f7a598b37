// A submitted score as the service takes it in: decrypted with the game's key, read, checked
// against the limits on what is stored, and cleaned so that every reply stays well-formed XML.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data_cipher.h"
#include "store/store.h"

namespace hiscore {

// The longest name, game data, version or password taken: the Xtra never sends more.
const size_t kMaxTextLength = 1023;
// The longest score mode ("type"): each one is a list of its own, so they are kept short.
const size_t kMaxTypeLength = 64;

struct Submission {
  StoredScore score;  // name, data, version, guid and score; account and created are left
  std::string type;
  std::string password;
};

// The ciphers of a game's key texts, `keys` listing them separated by "," (the game's key, then
// older ones a release before an update may still use). Each key's schedule is made once here,
// not once per submission: making it costs more than decrypting a score.
using GameCiphers = std::vector<std::unique_ptr<const tw::DataCipher>>;
GameCiphers MakeGameCiphers(const std::string& keys);

// Reads the "score" field of a submission for `game`, decrypted with the first of its `ciphers`
// that gives a readable score. Returns the empty text when it is taken, else the message that
// refuses it; *wrongKey says whether the field decrypted to nothing readable with any of them.
std::string ReadSubmission(const std::string& encrypted, const GameCiphers& ciphers,
                           const std::string& game, Submission* out, bool* wrongKey = nullptr);

// The text with every character that XML 1.0 does not allow (the control characters other than
// tab, line feed and carriage return) replaced by "?".
std::string XmlSafe(std::string text);

}  // namespace hiscore
