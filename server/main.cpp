// hiscore-server: the reference high-score service.
//   hiscore-server --listen 127.0.0.1:PORT --db FILE --game NAME=KEYTEXT [--game ...]
//                  [--port-file FILE] [--config FILE]
// A configuration file holds the same settings, one "name = value" a line ("listen", "db",
// "game" as NAME=KEYTEXT, "port-file"); lines starting with # are comments. It serves
// GET /go/hiscore, logs one line per request to standard error (never a password, key or score
// field), and stops cleanly on SIGINT or SIGTERM.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "service.h"
#include "store.h"

namespace {

httplib::Server* gServer = nullptr;

void Stop(int) {
  if (gServer != nullptr) gServer->stop();
}

struct Settings {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string db = "hiscore.db";
  std::string portFile;
  std::map<std::string, std::string> games;
};

bool Apply(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  if (name == "listen") {
    size_t colon = value.rfind(':');
    if (colon == std::string::npos) {
      *why = "listen takes HOST:PORT";
      return false;
    }
    s->host = value.substr(0, colon);
    s->port = std::atoi(value.c_str() + colon + 1);
  } else if (name == "db") {
    s->db = value;
  } else if (name == "port-file") {
    s->portFile = value;
  } else if (name == "game") {
    size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0) {
      *why = "game takes NAME=KEYTEXT";
      return false;
    }
    s->games[value.substr(0, equals)] = value.substr(equals + 1);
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

std::string Stamp() {
  std::time_t t = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string why;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool ok = true;
    if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      std::string name = arg.substr(2);
      std::string value = argv[++i];
      ok = name == "config" ? ReadConfig(&settings, value, &why) : Apply(&settings, name, value, &why);
    } else {
      ok = false;
      why = "usage: hiscore-server --listen HOST:PORT --db FILE --game NAME=KEYTEXT [--game ...] [--config FILE]";
    }
    if (!ok) {
      std::cerr << "hiscore-server: " << why << "\n";
      return 2;
    }
  }
  if (settings.games.empty()) {
    std::cerr << "hiscore-server: name at least one game with --game NAME=KEYTEXT\n";
    return 2;
  }
  hiscore::Store store(settings.db);
  if (!store.ok()) {
    std::cerr << "hiscore-server: cannot open " << settings.db << ": " << store.why() << "\n";
    return 1;
  }
  hiscore::Service service(&store, settings.games);

  httplib::Server server;
  gServer = &server;
  server.Get("/go/hiscore", [&service](const httplib::Request& req, httplib::Response& res) {
    hiscore::Fields fields(req.params.begin(), req.params.end());
    res.set_content(service.Handle(fields), "text/xml");
    auto field = [&](const char* name) { return req.has_param(name) ? req.get_param_value(name) : std::string("-"); };
    std::cerr << Stamp() << " " << req.remote_addr << " action=" << field("action") << " game=" << field("game")
              << " type=" << field("type") << " bytes=" << res.body.size() << "\n";
  });
  signal(SIGINT, Stop);
  signal(SIGTERM, Stop);
  int port = settings.port == 0 ? server.bind_to_any_port(settings.host) : settings.port;
  if (settings.port != 0 && !server.bind_to_port(settings.host, settings.port)) port = -1;
  if (port <= 0) {
    std::cerr << "hiscore-server: cannot listen on " << settings.host << ":" << settings.port << "\n";
    return 1;
  }
  if (!settings.portFile.empty()) {
    std::ofstream(settings.portFile + ".tmp") << port << "\n";
    std::rename((settings.portFile + ".tmp").c_str(), settings.portFile.c_str());
  }
  std::cerr << Stamp() << " listening on " << settings.host << ":" << port << "\n";
  server.listen_after_bind();
  std::cerr << Stamp() << " stopped\n";
  return 0;
}
