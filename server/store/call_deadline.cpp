// The per-thread deadline of a store call.
#include "call_deadline.h"

namespace hiscore {
namespace {

thread_local StoreClock::time_point tDeadline = StoreClock::time_point::max();

}  // namespace

StoreClock::time_point CallDeadline() { return tDeadline; }

CallDeadlineScope::CallDeadlineScope(StoreClock::time_point deadline) : mBefore(tDeadline) { tDeadline = deadline; }

CallDeadlineScope::~CallDeadlineScope() { tDeadline = mBefore; }

}  // namespace hiscore
