// The score file's plaintext read into tables and remembered accounts as the game reads it, by
// one pass of the XML parser that keeps no tree: each "row" element's attributes go straight into
// its ScoreRow, and only the texts a row keeps become Strs.
//
// What is read: the document's top-level "user" elements (their "player", "name" and "pass"),
// and its top-level "score" elements that have at least one child element named "row", each
// with its "name" and the rows of those children. Of an attribute named twice the first counts;
// a missing one reads as empty; numbers are read leniently. Everything else is passed over.
#pragma once

#include <vector>

#include "hiscore/score_types.h"

namespace tw {

struct ScoreDocument {
  std::vector<RememberedUser> users;  // in document order, repeats included
  std::vector<ScoreTable> tables;     // in document order, repeats included; serials left 0
};

// Reads the zero-terminated `text` into *out (which should be empty).
void ReadScoreDocument(const char* text, ScoreDocument* out);

}  // namespace tw
