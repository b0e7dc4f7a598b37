// Making a thread's runtime state ahead of an out-of-memory.
#include "core/thread_preparation.h"

#include <atomic>
#include <exception>

#include "core/xml_arena.h"

namespace tw {
namespace {

struct Rehearsal {};

// Out of line, so that the throw is a real one through the runtime.
[[gnu::noinline]] void ThrowRehearsal() { throw Rehearsal(); }

}  // namespace

void PrepareThisThreadForLowMemory() noexcept {
  static std::atomic<bool> rehearsed{false};
  if (!rehearsed.exchange(true)) {
    try {
      ThrowRehearsal();
    } catch (const Rehearsal&) {
    }
  }
  // The thread's exception state (the caught-exceptions stack the runtime keeps per thread).
  static_cast<void>(std::uncaught_exceptions());
  XmlArena::PrepareThisThread();
}

}  // namespace tw
