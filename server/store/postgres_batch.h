// What a group of scores written to PostgreSQL by one statement needs beside the statement: the
// group's values as array parameters, and each inserted score's place worked out from the rows
// the statement read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hiscore {

// The text of a PostgreSQL array of texts ("{\"a\",\"b\"}"), for a parameter cast to text[]:
// each element quoted, its quotes and backslashes escaped. Like a text sent as a parameter of
// its own, an element ends at its first NUL byte.
std::string TextArray(const std::vector<std::string>& items);
// The text of a PostgreSQL array of numbers ("{1,-2}").
std::string NumberArray(const std::vector<int64_t>& items);

// A row of a mode's list as the places are counted: best score first, then the older (the
// lower id) first.
struct PlacedRow {
  int32_t score = 0;
  int64_t id = 0;
};

// The places, from 1, of the rows `inserted` into one mode by one statement, in their order; 0
// for a row further down than `within`. `ahead` are the mode's rows from before the insert, in
// list order, cut off after `within` rows and after the lowest score inserted: enough to count
// every row ahead of each inserted one up to `within`.
std::vector<int> PlacesOfInserted(const std::vector<PlacedRow>& ahead, const std::vector<PlacedRow>& inserted,
                                  int within);

}  // namespace hiscore
