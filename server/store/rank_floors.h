// What a process has learned of where its game modes' lists end, so that a new score can be
// known to be further down than the places a submission is answered with, without counting the
// rows ahead of it. A floor is the score of the row at place `within` of a mode's list as a
// statement read it: a new score at or below it has at least `within` rows ahead. Rows only join
// a list, except by moderation, which counts in its game's version: a floor holds while its
// game's version is the one it was read at, which the statement that relies on it reads again in
// its own snapshot. Floors are forgotten after a minute all the same (a change made by hand in
// the database counts in no version), and whenever a connection breaks (a server taken over by
// a standby may not hold every row the floor counted).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace hiscore {

class RankFloors {
 public:
  using Clock = std::chrono::steady_clock;
  // Below every score: no floor.
  static const int64_t kNone;

  struct Floor {
    int64_t score = kNone;
    int64_t gameVersion = 0;  // the game's version it was read at
  };

  // The floor of `game`'s mode `type` for places up to `within`: read for `within` or more places.
  Floor Find(const std::string& game, const std::string& type, int within, Clock::time_point now) const;
  // A statement that read `game`'s version as `gameVersion` found `score` at place `within` of the
  // mode's list. Kept when higher than the floor kept, or read at another version.
  void Learn(const std::string& game, const std::string& type, int within, int32_t score, int64_t gameVersion,
             Clock::time_point now);
  // `game`'s version is now `gameVersion`: floors read at another one are forgotten.
  void Moderated(const std::string& game, int64_t gameVersion);
  // Forgets every floor.
  void Clear();

  size_t size() const;

 private:
  struct Kept {
    int within = 0;
    int32_t score = 0;
    int64_t gameVersion = 0;
    Clock::time_point learned;
  };
  // At most this many modes: a client may name as many modes as it likes.
  static const size_t kMaxModes = 4096;
  static const Clock::duration kMaxAge;

  mutable std::mutex mMutex;
  std::map<std::pair<std::string, std::string>, Kept> mFloors;
};

}  // namespace hiscore
