// The service's log: one line per event on standard error, each written whole, so lines from
// several threads never mix and no value sent by a client can start a line of its own.
#pragma once

#include <cstddef>
#include <string>

namespace hiscore {

// The current time as 2026-12-13T17:24:52Z. Thread-safe.
std::string LogStamp();

// A client's value made safe for a log line: printable ASCII other than the backslash is kept,
// every other byte becomes \xNN; cut to `limit` bytes of the original, with "..." after.
std::string LogValue(const std::string& value, size_t limit = 120);

// Writes the time stamp, a space, the text and a line end to standard error in one write.
void LogLine(const std::string& text);

}  // namespace hiscore
