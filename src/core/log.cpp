// The diagnostics log file.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace tw {
namespace {

constexpr long kLogFileLimit = 100000;
constexpr int kMessageLimit = 19999;
constexpr int kStampLength = 24;
// Room for any path of the platform layer: the longest is a data folder below the application
// data folder with a game name of 1023 characters, each up to three bytes in UTF-8.
constexpr size_t kPathBytes = 4096;
const char kLogName[] = "fenwold.log";

// The folder whose log takes the lines the log file refuses, with its terminator; empty for the
// current folder. Host's thread only, as LogWrite.
char gFallbackFolder[kPathBytes];
bool gHasFallback = false;

// Opens the log for appending: the log file, else the fallback folder's. Null when neither
// opens. Nothing is allocated: the path is made in the caller's buffer.
std::FILE* OpenLog(char (&path)[kPathBytes]) {
  std::FILE* file = platform::LogFilePath(path, sizeof path) ? platform::OpenFile(path, "a") : nullptr;
  if (file != nullptr || !gHasFallback) return file;
  int n = std::snprintf(path, sizeof path, "%s%s", gFallbackFolder, kLogName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
  return platform::OpenFile(path, "a");
}

}  // namespace

void SetLogFallbackFolder(const char* folder) {
  size_t n = folder != nullptr ? std::strlen(folder) : 0;
  gHasFallback = folder != nullptr && n + sizeof kLogName <= sizeof gFallbackFolder;
  if (gHasFallback) std::memcpy(gFallbackFolder, folder, n + 1);
}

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

// Allocates nothing: it runs after memory has run out (the Xtra's entry guard logs there), when
// any allocation may fail, and an exception from here would end the host.
void LogWrite(const char* format, ...) {
  char path[kPathBytes];
  std::FILE* file = OpenLog(path);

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
