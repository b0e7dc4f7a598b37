// Reading and applying a game's declared modes and score range.
#include "game_rules.h"

#include <cerrno>
#include <cstdlib>

#include "log.h"

namespace hiscore {
namespace {

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  // Text of only blanks gives an empty string.
  return a == std::string::npos ? "" : text.substr(a, b - a + 1);
}

// Splits at every `separator`, each piece trimmed.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  // start <= size keeps the piece after a trailing separator: a, splits into a and an empty piece,
  // and an empty text gives one empty piece.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return pieces;
}

// A score the protocol can carry: a 32-bit whole number.
bool Score(const std::string& text, int64_t* out) {
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(text.c_str(), &end, 10);
  // Refuses empty text, trailing characters, overflow reported through errno and values outside 32
  // bits.
  if (text.empty() || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
  *out = n;
  return true;
}

}  // namespace

bool ReadGameRules(const std::string& parts, GameRules* rules, std::string* why) {
  for (const std::string& part : Split(parts, ';')) {
    // A part without = gets an empty value and fails under its own rule: modes alone splits into
    // one empty mode and is refused.
    size_t equals = part.find('=');
    std::string name = Trim(part.substr(0, equals));
    std::string value = equals == std::string::npos ? "" : Trim(part.substr(equals + 1));
    if (name == "modes") {
      // A later modes part replaces an earlier one rather than adding to it.
      rules->modes.clear();
      for (const std::string& mode : Split(value, ',')) {
        if (mode.empty()) {
          *why = "modes takes names separated by commas, none of them empty";
          return false;
        }
        rules->modes.push_back(mode);
      }
    } else if (name == "scores") {
      size_t dots = value.find("..");
      // 0..1000 sets lowest 0 and highest 1000; -5..-1 also works, since find stops at the first
      // two dots; a missing .., a bad number or 10..5 returns false.
      if (dots == std::string::npos || !Score(Trim(value.substr(0, dots)), &rules->lowest) ||
          !Score(Trim(value.substr(dots + 2)), &rules->highest) || rules->lowest > rules->highest) {
        *why = "scores takes LOWEST..HIGHEST, two whole numbers, the first not above the second";
        return false;
      }
      rules->bounded = true;
    } else if (name == "account-names") {
      if (value != "kept" && value != "open") {
        *why = "account-names takes kept (a name an account holds is its alone) or open";
        return false;
      }
      // kept sets keepAccountNames and open clears it; without this part, rules keeps what it
      // already held.
      rules->keepAccountNames = value == "kept";
    } else {
      *why = "after the key texts come \"; modes=A,B\", \"; scores=LOWEST..HIGHEST\" and \"; account-names=kept|open\", not " +
             LogValue(name, 40);
      return false;
    }
  }
  return true;
}

std::string BrokenRule(const GameRules& rules, const std::string& mode, int64_t score) {
  // An empty mode list accepts any mode; otherwise the reply lists each declared mode, e.g.
  // modes=easy,hard gives its modes are easy, hard.
  if (!rules.modes.empty()) {
    bool known = false;
    for (const std::string& m : rules.modes) known = known || m == mode;
    if (!known) {
      std::string list;
      for (const std::string& m : rules.modes) list += (list.empty() ? "" : ", ") + m;
      return "This game has no mode of that name; its modes are " + list + ".";
    }
  }
  // Both bounds are inclusive and apply only once a scores part was read; an empty return means no
  // rule is broken.
  if (rules.bounded && (score < rules.lowest || score > rules.highest)) {
    return "This game's scores are from " + std::to_string(rules.lowest) + " to " + std::to_string(rules.highest) +
           "; this one is not taken.";
  }
  return "";
}

}  // namespace hiscore
