// The diagnostics log file.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace tw {
namespace {

constexpr long kLogFileLimit = 100000;
constexpr int kMessageLimit = 19999;
constexpr int kStampLength = 24;

}  // namespace

void FormatLogTimeStamp(int weekday, int month, int day, int hour, int minute, int second, int year,
                        char out[25]) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  weekday = (weekday % 7 + 7) % 7;
  month = (month % 12 + 12) % 12;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.3s %.3s %02d %02d:%02d:%02d %04d", kDays + 3 * weekday,
                kMonths + 3 * month, day % 100, hour % 100, minute % 100, second % 100, year % 10000);
  std::memcpy(out, stamp, kStampLength);
  out[kStampLength] = '\0';
}

void LogWrite(const char* format, ...) {
  std::string path = platform::LogFilePath();
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "a");

  std::tm now{};
  platform::LocalTimeNow(&now);
  // The whole line: stamp, ": ", message, line feed and terminator. One buffer for the module:
  // only the host's thread logs. Not thread-local: on Windows a thread-local is made on a thread's
  // first use with an allocation whose failure aborts the process, and a log line is most needed
  // just when memory has run out.
  static char line[kStampLength + 2 + kMessageLimit + 2];
  FormatLogTimeStamp(now.tm_wday, now.tm_mon, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                     now.tm_year + 1900, line);
  std::memcpy(line + kStampLength, ": ", 2);
  char* message = line + kStampLength + 2;
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(message, kMessageLimit + 1, format, args);
  va_end(args);
  if (written < 0) written = 0;
  if (written > kMessageLimit) written = kMessageLimit;
  message[written] = '\n';
  message[written + 1] = '\0';

  if (file == nullptr) return;
  std::fseek(file, 0, SEEK_END);
  if (std::ftell(file) < kLogFileLimit) std::fputs(line, file);
  std::fflush(file);
  std::fclose(file);
}

}  // namespace tw
