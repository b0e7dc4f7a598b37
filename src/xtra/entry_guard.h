// The boundary with the host: no C++ exception may cross into it. Every entry from the host runs
// its work through Guarded, which stops an exception there, writes one line about it to the
// diagnostics log and gives the entry's fallback result instead.
#pragma once

#include <exception>

namespace tw {

// Writes the one log line for an exception stopped at `entry`. Never throws.
void LogStoppedException(const char* entry, const char* what) noexcept;

// `work()`, or `fallback` when it throws.
template <class Result, class Work>
Result Guarded(const char* entry, Result fallback, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    LogStoppedException(entry, e.what());
  } catch (...) {
    LogStoppedException(entry, "an exception of unknown type");
  }
  return fallback;
}

}  // namespace tw
