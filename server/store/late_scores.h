// What a store that writes the scores sent together as one group does with those whose call's
// deadline passed while they waited: each has been answered "try again" already, so it is not
// written now (sent again, it is stored then, once).
#pragma once

#include <algorithm>
#include <vector>

#include "call_deadline.h"
#include "store.h"

namespace hiscore {

// The scores of `group` still within their deadlines; the others are set as not stored. A
// pending score has `deadline`, `result` and `error`. *latest: the latest deadline of those left,
// until which their group's statements may run.
template <typename Pending>
std::vector<Pending*> ScoresInTime(const std::vector<Pending*>& group, StoreClock::time_point* latest) {
  StoreClock::time_point now = StoreClock::now();
  *latest = now;
  std::vector<Pending*> live;
  for (Pending* p : group) {
    if (p->deadline <= now) {
      p->result = AddResult::kError;
      p->error = "its deadline passed while it waited to be written";
      continue;
    }
    *latest = std::max(*latest, p->deadline);
    live.push_back(p);
  }
  return live;
}

}  // namespace hiscore
