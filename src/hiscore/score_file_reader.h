// Reading a score file on its own: the checks and the reading the game does when it starts, for
// tools that look inside a player's "hiscore.dat" and never write it, and the reason a file does
// not open, which the game logs when it puts such a file aside.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data_cipher.h"
#include "hiscore/score_types.h"

namespace tw {

enum class ScoreFileVerdict {
  kGood,           // the checksum holds and the text is a score document
  kNotWholeBlocks, // the length is not whole cipher blocks plus the trailer: cut short or grown
  kKeyDoesNotFit,  // the checksum fails and neither end of the body decrypts as the game writes it
  kChanged,        // the checksum fails but the file opens with this key: changed or cut after writing
  kNotADocument,   // the checksum holds, yet the decrypted text is no score document
};

struct ScoreFileContents {
  std::vector<ScoreTable> tables;      // in the order the game keeps them (by mode name)
  std::vector<RememberedUser> users;   // in the order the game keeps them (by player name)
};

// Why a file whose checksum does not hold fails: kNotWholeBlocks, kKeyDoesNotFit or kChanged.
// A file opens with a key when its first block decrypts to the start of a score document or its
// last body block to the pad the cipher writes after the text's terminating zero; one changed
// byte spoils one block, so only a file damaged at both ends is taken for another key's.
ScoreFileVerdict WhyScoreFileFails(const std::vector<uint8_t>& bytes, const DataCipher& cipher);

// Checks `bytes` as the game does and, when the checksum holds, reads the tables and remembered
// accounts the way the game reads them (a table without rows is left out, numbers are read
// leniently). `out` is filled only for kGood.
ScoreFileVerdict ReadScoreFileBytes(const std::vector<uint8_t>& bytes, const DataCipher& cipher,
                                    ScoreFileContents* out);

}  // namespace tw
