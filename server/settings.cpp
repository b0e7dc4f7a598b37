// Reading the settings.
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace hiscore {

const char kUsage[] =
    "usage: hiscore-server --listen HOST:PORT --db FILE|postgresql://USER@HOST:PORT/DB --game NAME=KEYTEXT\n"
    "                      [--game ...] [--config FILE] [--port-file FILE] [--submissions-per-minute N]\n"
    "                      [--password-failures-per-minute N] [--connections-per-address N]\n"
    "                      [--request-seconds N] [--password-iterations N] [--trusted-proxy ADDRESS ...]\n";

namespace {

bool Number(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < low || n > high) return false;
  *out = n;
  return true;
}

bool Apply(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  long n = 0;
  if (name == "listen") {
    size_t colon = value.rfind(':');
    if (colon == std::string::npos || !Number(value.substr(colon + 1), 0, 65535, &n)) {
      *why = "listen takes HOST:PORT";
      return false;
    }
    s->host = value.substr(0, colon);
    s->port = static_cast<int>(n);
  } else if (name == "db") {
    if (value.empty()) {
      *why = "db takes a file name or a postgresql:// URI";
      return false;
    }
    s->db = value;
  } else if (name == "trusted-proxy") {
    if (value.empty()) {
      *why = "trusted-proxy takes an address";
      return false;
    }
    s->trustedProxies.push_back(value);
  } else if (name == "port-file") {
    s->portFile = value;
  } else if (name == "game") {
    size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0) {
      *why = "game takes NAME=KEYTEXT";
      return false;
    }
    if (equals + 1 == value.size()) {
      *why = "game " + value.substr(0, equals) + " has an empty key";
      return false;
    }
    s->games[value.substr(0, equals)] = value.substr(equals + 1);
  } else if (name == "submissions-per-minute" || name == "password-failures-per-minute" ||
             name == "connections-per-address" || name == "request-seconds") {
    if (!Number(value, 0, 1000000, &n)) {
      *why = name + " takes a whole number (0: no limit)";
      return false;
    }
    if (name == "submissions-per-minute") s->limits.submissionsPerMinute = static_cast<int>(n);
    if (name == "password-failures-per-minute") s->limits.passwordFailuresPerMinute = static_cast<int>(n);
    if (name == "connections-per-address") s->http.connectionsPerAddress = static_cast<unsigned>(n);
    if (name == "request-seconds") s->http.requestSeconds = static_cast<unsigned>(n > 0 ? n : 1);
  } else if (name == "password-iterations") {
    if (!Number(value, 10000, 100000000, &n)) {
      *why = "password-iterations takes a whole number from 10000";
      return false;
    }
    s->passwordIterations = static_cast<int>(n);
  } else {
    *why = "unknown setting " + name;
    return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r");
  size_t b = text.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : text.substr(a, b - a + 1);
}

bool ReadConfig(Settings* s, const std::string& path, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *why = "not a setting: " + line;
      return false;
    }
    if (!Apply(s, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), why)) return false;
  }
  return true;
}

}  // namespace

bool ReadArguments(int argc, char** argv, Settings* settings, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      *why = "not understood: " + arg + "\n" + kUsage;
      while (!why->empty() && why->back() == '\n') why->pop_back();
      return false;
    }
    std::string name = arg.substr(2);
    std::string value = argv[++i];
    if (!(name == "config" ? ReadConfig(settings, value, why) : Apply(settings, name, value, why))) return false;
  }
  if (settings->games.empty()) {
    *why = "name at least one game with --game NAME=KEYTEXT";
    return false;
  }
  return true;
}

}  // namespace hiscore
