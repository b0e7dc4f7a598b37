// What a game's maker may declare beside its key: the game's modes and the range its scores
// fall in. A submission outside them is refused, so that no one can open a mode of their own
// on the board or put an impossible score at its top.
//
// In a setting they follow the key texts, each part after a ";":
//   Space Miner=KEYTEXT[,OLDKEYTEXT...][; modes=Easy,Hard][; scores=0..1000000][; account-names=open]
// Key texts are Base64 and so never hold ";" or ","; a mode's name cannot hold either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hiscore {

struct GameRules {
  std::vector<std::string> modes;  // the modes taken, in the order shown; none: any mode
  bool bounded = false;            // whether scores outside lowest..highest are refused
  int64_t lowest = 0;
  int64_t highest = 0;
  // Whether a name an account holds is its alone: an anonymous score under it (compared without
  // case) is refused, and so is a new account under it. "account-names=open" lets anyone send
  // under any name, as the service did before names were kept.
  bool keepAccountNames = true;
};

// Reads the parts after the key texts (" modes=A,B; scores=0..100", without the leading ";").
// False with a reason when a part is not understood.
bool ReadGameRules(const std::string& parts, GameRules* rules, std::string* why);

// The message the player sees when a score in `mode` breaks the rules, else the empty text.
std::string BrokenRule(const GameRules& rules, const std::string& mode, int64_t score);

}  // namespace hiscore
