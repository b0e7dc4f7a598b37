// The log line writer.
#include "log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace hiscore {

// gmtime_r fills a local struct rather than shared static storage, so concurrent callers cannot
// overwrite each other's result.
std::string LogStamp() {
  std::time_t t = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string LogValue(const std::string& value, size_t limit) {
  std::string out;
  size_t n = value.size() < limit ? value.size() : limit;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    // A space is escaped too, as \x20, so a logged value holds no blank; a newline (0x0a) becomes
    // the four characters \x0a.
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Four characters plus the terminator fill the five bytes exactly.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (n < value.size()) out += "...";
  return out;
}

void LogLine(const std::string& text) {
  static std::mutex mutex;
  std::string line = LogStamp() + " " + text + "\n";
  std::lock_guard<std::mutex> lock(mutex);
  const char* p = line.data();
  size_t left = line.size();
  // write may take fewer bytes than asked, so the loop resumes where it stopped; the lock keeps
  // another line out from between the parts.
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere to log; the service goes on
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace hiscore
