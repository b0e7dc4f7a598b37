// The service's log: one line per event on standard error, each written whole, so lines from
// several threads never mix and no value sent by a client can start a line of its own. Lines are
// text (a time stamp, then the event) or, for log shippers, one JSON object per line with the
// same fields.
#pragma once

#include <cstddef>
#include <string>

namespace hiscore {

// The current time as 2026-12-13T17:24:52Z. Thread-safe.
std::string LogStamp();

// A client's value made safe for a log line: printable ASCII other than the backslash is kept,
// every other byte becomes \xNN; cut to `limit` bytes of the original, with "..." after.
std::string LogValue(const std::string& value, size_t limit = 120);

enum class LogFormat { kText, kJson };
// The form of every line from now on (text until set); set once at start.
void SetLogFormat(LogFormat format);

// Writes the time stamp, a space, the text and a line end to standard error in one write; a line
// break inside the text becomes "; " and other control bytes \xNN, so an entry is one line. As
// JSON: {"time": STAMP, "message": TEXT}.
void LogLine(const std::string& text);

// One answered request. Every text is made safe for the log already (LogValue) except `note`,
// which the service writes itself.
struct RequestLogLine {
  std::string address, method, path;
  std::string summary;  // "NAME=VALUE" words, each value made safe: no spaces in it
  int status = 0;
  size_t bytes = 0;
  double milliseconds = 0;
  std::string note;
};
// As text: "ADDRESS METHOD PATH [SUMMARY ]STATUS bytes=N 1.2ms NOTE". As JSON: an object with
// "time", "address", "method", "path", each summary word's NAME, "status", "bytes", "ms" and
// "note".
void LogRequest(const RequestLogLine& line);
// The line LogRequest writes after the time stamp (for tests).
std::string RequestLogText(const RequestLogLine& line, LogFormat format);

}  // namespace hiscore
