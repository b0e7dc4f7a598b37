// Reads of a mode's list version, shared by the requests that want it at the same time. A kept
// list is answered only once a read of its version that began after the request arrived finds
// it unchanged; requests that arrive while such a read is under way wait, without a thread, for
// the next one, which answers them all. Under load one read of a few rows, on one store thread,
// then serves every request for that mode that came in meanwhile, where each would otherwise
// take a store thread and make a round trip to the database of its own.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared_calls.h"

namespace hiscore {

class ListVersionReads {
 public:
  // Reads the version of `game`'s mode `type`: false with *error on a failure.
  using Read = std::function<bool(const std::string& game, const std::string& type, std::string* version,
                                  std::string* error)>;
  // Runs `work` on a store thread, or `late` instead at the call's deadline, counted from `since`
  // (StorePool::Run); false, calling neither, when it cannot be queued.
  using Run =
      std::function<bool(std::function<void()> work, std::function<void()> late, StoreClock::time_point since)>;
  // Called once: `read` true with the version, or false with why there is none.
  using Answer = std::function<void(bool read, const std::string& versionOrWhy)>;

  ListVersionReads(Read read, Run run);
  ListVersionReads(const ListVersionReads&) = delete;
  ListVersionReads& operator=(const ListVersionReads&) = delete;

  // Calls `answer` with the version of `game`'s mode `type` as read by a read that began after
  // this call, on the thread that made the read; or without one, when that read failed, could
  // not be queued (then here), or when a read of the mode did not end by its deadline (then on
  // the pool's timer thread, for the requests it was for and those waiting after it).
  void Version(const std::string& game, const std::string& type, Answer answer);

 private:
  using Key = std::pair<std::string, std::string>;
  // The requests one read answers, and what the read found.
  struct Batch {
    std::vector<Answer> answers;
    bool read = false;
    std::string versionOrWhy;
  };
  using Calls = SharedCalls<Key, Batch>;

  Calls mCalls;
};

}  // namespace hiscore
