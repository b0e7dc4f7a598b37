// Reading a score file on its own, outside a running game: the checks and the reading the game
// does when it starts, for tools that look inside a player's "hiscore.dat" and never write it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data_cipher.h"
#include "hiscore/score_types.h"

namespace tw {

enum class ScoreFileVerdict {
  kGood,           // the checksum holds and the text is a score document
  kNotWholeBlocks, // the length is not whole cipher blocks plus the trailer: cut short or grown
  kKeyDoesNotFit,  // the checksum fails and the first block is no score document with this key
  kChanged,        // the checksum fails but the file opens with this key: changed or cut after writing
  kNotADocument,   // the checksum holds, yet the decrypted text is no score document
};

struct ScoreFileContents {
  std::vector<ScoreTable> tables;      // in the order the game keeps them (by mode name)
  std::vector<RememberedUser> users;   // in the order the game keeps them (by player name)
};

// Checks `bytes` as the game does and, when the checksum holds, reads the tables and remembered
// accounts the way the game reads them (a table without rows is left out, numbers are read
// leniently). `out` is filled only for kGood.
ScoreFileVerdict ReadScoreFileBytes(const std::vector<uint8_t>& bytes, const DataCipher& cipher,
                                    ScoreFileContents* out);

}  // namespace tw
