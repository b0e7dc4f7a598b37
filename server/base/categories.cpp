// The category windows.
#include "categories.h"

#include <ctime>

namespace hiscore {

const Category kCategories[4] = {
    {"alltime", "All time"}, {"month", "This month"}, {"week", "This week"}, {"today", "Today"}};

int64_t CategoryStart(const std::string& id, int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm day{};
  gmtime_r(&t, &day);
  // Midnight UTC of now's day; a now at 13:30:15 UTC goes back 48615 seconds.
  int64_t midnight = static_cast<int64_t>(t) - day.tm_hour * 3600 - day.tm_min * 60 - day.tm_sec;
  if (id == "today") return midnight;
  // tm_wday counts from Sunday as 0, so (tm_wday + 6) % 7 is days since Monday: a Sunday goes back
  // 6 days.
  if (id == "week") return midnight - ((day.tm_wday + 6) % 7) * 86400;  // since Monday
  if (id == "month") return midnight - (day.tm_mday - 1) * 86400;
  // alltime and any unknown id start at 0, covering every score.
  return 0;
}

const Category* FindCategory(const std::string& id) {
  for (const Category& c : kCategories) {
    if (id == c.id) return &c;
  }
  return nullptr;
}

}  // namespace hiscore
