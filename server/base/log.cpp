// The log line writer.
#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

namespace hiscore {
namespace {

std::atomic<LogFormat> gFormat{LogFormat::kText};

void WriteLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere to log; the service goes on
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// One object on one line. A text that is not UTF-8 (a database's message in another encoding)
// has its stray bytes replaced rather than making the line unreadable.
std::string JsonLine(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// A text line: a line break inside an entry (a database's message runs over several lines)
// becomes "; ", so that one entry is one line for whoever reads or ships the log; other control
// bytes are shown escaped.
std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r' || text[i + 1] == '\t' ||
                                     text[i + 1] == ' ')) {
        ++i;
      }
      if (i + 1 < text.size() && !out.empty()) out += "; ";
    } else if (c < 0x20 && c != '\t') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void SetLogFormat(LogFormat format) { gFormat = format; }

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
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (n < value.size()) out += "...";
  return out;
}

void LogLine(const std::string& text) {
  if (gFormat == LogFormat::kJson) {
    nlohmann::ordered_json object;
    object["time"] = LogStamp();
    object["message"] = text;
    return WriteLine(JsonLine(object));
  }
  WriteLine(LogStamp() + " " + OneLine(text) + "\n");
}

std::string RequestLogText(const RequestLogLine& line, LogFormat format) {
  char timing[32];
  std::snprintf(timing, sizeof timing, "%.1f", line.milliseconds);
  if (format == LogFormat::kText) {
    return line.address + " " + line.method + " " + line.path + " " + (line.summary.empty() ? "" : line.summary + " ") +
           std::to_string(line.status) + " bytes=" + std::to_string(line.bytes) + " " + timing + "ms " + OneLine(line.note);
  }
  nlohmann::ordered_json object;
  object["address"] = line.address;
  object["method"] = line.method;
  object["path"] = line.path;
  // The summary's words: NAME=VALUE, the value made safe (no space in it), so they split back.
  for (size_t start = 0; start < line.summary.size();) {
    size_t end = line.summary.find(' ', start);
    if (end == std::string::npos) end = line.summary.size();
    std::string word = line.summary.substr(start, end - start);
    size_t equals = word.find('=');
    if (equals != std::string::npos && equals > 0) object[word.substr(0, equals)] = word.substr(equals + 1);
    start = end + 1;
  }
  object["status"] = line.status;
  object["bytes"] = line.bytes;
  object["ms"] = std::strtod(timing, nullptr);
  object["note"] = line.note;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void LogRequest(const RequestLogLine& line) {
  if (gFormat == LogFormat::kJson) {
    std::string text = RequestLogText(line, LogFormat::kJson);
    // The time first, as on a text line.
    return WriteLine("{\"time\":\"" + LogStamp() + "\"," + text.substr(1) + "\n");
  }
  WriteLine(LogStamp() + " " + RequestLogText(line, LogFormat::kText) + "\n");
}

}  // namespace hiscore
