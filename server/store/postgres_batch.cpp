/*
 * Turns a group's values into PostgreSQL array texts for its parameters, and works out each
 * inserted score's place by counting the earlier rows ahead of it plus the other inserted rows
 * ahead of it.
 */
#include "postgres_batch.h"

#include <algorithm>
#include <cstring>

namespace hiscore {

std::string TextArray(const std::vector<std::string>& items) {
  std::string text = "{";
  for (const std::string& item : items) {
    // A size above 1 means an element is already written, so a comma goes before every element but
    // the first.
    if (text.size() > 1) text += ',';
    text += '"';
    for (const char* c = item.c_str(); *c != 0; ++c) {
      if (*c == '"' || *c == '\\') text += '\\';
      text += *c;
    }
    text += '"';
  }
  text += '}';
  return text;
}

std::string NumberArray(const std::vector<int64_t>& items) {
  std::string text = "{";
  for (int64_t n : items) {
    if (text.size() > 1) text += ',';
    text += std::to_string(n);
  }
  text += '}';
  return text;
}

namespace {

// List order: the higher score first, and among equal scores the lower id.
bool Ahead(const PlacedRow& a, const PlacedRow& b) { return a.score != b.score ? a.score > b.score : a.id < b.id; }

}  // namespace

std::vector<int> PlacesOfInserted(const std::vector<PlacedRow>& ahead, const std::vector<PlacedRow>& inserted,
                                  int within) {
  std::vector<int> places;
  places.reserve(inserted.size());
  for (const PlacedRow& row : inserted) {
    // The rows before it were read in list order, so those ahead of it are the first ones.
    int64_t before = std::partition_point(ahead.begin(), ahead.end(),
                                          [&row](const PlacedRow& other) { return Ahead(other, row); }) -
                     ahead.begin();
    // A row is never ahead of itself, as its id is not below its own.
    for (const PlacedRow& other : inserted) before += Ahead(other, row) ? 1 : 0;
    // With 3 rows ahead and `within` 10 the place is 4; with 10 ahead it is 0.
    places.push_back(before < within ? static_cast<int>(before) + 1 : 0);
  }
  return places;
}

}  // namespace hiscore
