// The log line for an exception stopped at the boundary with the host.
#include "xtra/entry_guard.h"

#include "core/log.h"

namespace tw {

void LogStoppedException(const char* entry, const char* what) noexcept {
  try {
    LogWrite("%s: C++ exception stopped before it reached the host - %s", entry, what);
  } catch (...) {
    // Not even the log line could be written (it needs memory too): the host is still safe.
  }
}

}  // namespace tw
