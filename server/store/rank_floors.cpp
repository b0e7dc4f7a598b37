/*
 * Keeps one remembered floor per (game, mode) behind a single mutex, so concurrent requests can
 * call every method. Learn records or replaces a floor, Find hands it back only when it was kept
 * for at least the places asked and is younger than kMaxAge, and Moderated drops a game's floors
 * read at another version. The map is ordered by (game, mode), so one game's floors form a single
 * range.
 */
#include "rank_floors.h"

#include <limits>

namespace hiscore {

// Half the int64_t minimum: far below any int32_t score a floor can hold.
const int64_t RankFloors::kNone = std::numeric_limits<int64_t>::min() / 2;
const RankFloors::Clock::duration RankFloors::kMaxAge = std::chrono::minutes(1);

RankFloors::Floor RankFloors::Find(const std::string& game, const std::string& type, int within,
                                   Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mFloors.find({game, type});
  Floor floor;
  // Read for more places, the row there scores no higher than the one at `within`.
  if (found == mFloors.end() || found->second.within < within || now - found->second.learned >= kMaxAge) return floor;
  floor.score = found->second.score;
  floor.gameVersion = found->second.gameVersion;
  return floor;
}

void RankFloors::Learn(const std::string& game, const std::string& type, int within, int32_t score,
                       int64_t gameVersion, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mFloors.find({game, type});
  if (found != mFloors.end()) {
    Kept& kept = found->second;
    bool stale = kept.gameVersion != gameVersion || now - kept.learned >= kMaxAge;
    // A fresh floor is kept unless the place differs or the score rises: 900 at place 10 stays
    // when 850 at place 10 arrives.
    if (!stale && kept.within == within && kept.score >= score) return;
    kept = {within, score, gameVersion, now};
    return;
  }
  // The map is emptied whole at the cap, and only for a new key.
  if (mFloors.size() >= kMaxModes) mFloors.clear();
  mFloors[{game, type}] = {within, score, gameVersion, now};
}

void RankFloors::Moderated(const std::string& game, int64_t gameVersion) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The empty mode sorts first, so this is the game's first key.
  for (auto kept = mFloors.lower_bound({game, std::string()}); kept != mFloors.end() && kept->first.first == game;) {
    kept = kept->second.gameVersion != gameVersion ? mFloors.erase(kept) : std::next(kept);
  }
}

void RankFloors::Clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mFloors.clear();
}

size_t RankFloors::size() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFloors.size();
}

}  // namespace hiscore
