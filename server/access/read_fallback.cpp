// Choosing between the replica and the primary for one read.
#include "read_fallback.h"

#include <cstdio>

#include "base/log.h"
#include "store/call_deadline.h"

namespace hiscore {
namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(StoreClock::now().time_since_epoch()).count();
}

}  // namespace

ReadFallback::Answered ReadFallback::Run(const std::function<bool(std::string* why)>& replica,
                                         const std::function<void()>& primary) {
  int64_t retryAt = mRetryAt.load();
  int64_t now = Now();
  int64_t later = now + std::chrono::duration_cast<std::chrono::nanoseconds>(mRetryAfter).count();
  // While the replica is down, one read at a time tries it again: the one that moves the time on.
  bool tryReplica = retryAt == 0 || (now >= retryAt && mRetryAt.compare_exchange_strong(retryAt, later));
  if (!tryReplica) {
    primary();
    return Answered::kPrimary;
  }
  std::string why;
  bool answered;
  {
    StoreClock::time_point deadline = CallDeadline();
    StoreClock::time_point now = StoreClock::now();
    CallDeadlineScope half(deadline == StoreClock::time_point::max() || deadline <= now ? deadline
                                                                                          : now + (deadline - now) / 2);
    answered = replica(&why);
  }
  if (answered) {
    if (retryAt != 0) {
      mRetryAt = 0;
      LogLine("reads: the read database answers again; reads go there");
    }
    return Answered::kReplica;
  }
  int64_t up = 0;
  if (retryAt == 0 && mRetryAt.compare_exchange_strong(up, later)) {
    // The first failure: said once, not for every read that failed with it.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(mRetryAfter.count()) / 1000);
    LogLine("reads: the read database did not answer (" + why + "); reads go to the primary for " + seconds + " s");
  }
  primary();
  return Answered::kPrimaryAfterReplica;
}

}  // namespace hiscore
