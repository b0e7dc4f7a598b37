// The score categories every game has: time windows over its scores.
#pragma once

#include <cstdint>
#include <string>

namespace hiscore {

struct Category {
  const char* id;    // as the Xtra and the web pages name it: "alltime", "month", "week", "today"
  const char* name;  // shown to players
};
extern const Category kCategories[4];

// The first second (UTC) of the window `id` names at `now`: midnight today, the Monday of this
// week, the first of this month; 0 for all time and for any identifier not known.
int64_t CategoryStart(const std::string& id, int64_t now);

// The category `id` names, or null.
const Category* FindCategory(const std::string& id);

}  // namespace hiscore
