// twhost: the host stand-in. Loads the Xtra, registers it as a host does, and runs scripts of
// Lingo calls against it (or statements typed on standard input).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "desktop.h"
#include "host_services.h"
#include "platform/platform.h"
#include "script.h"
#include "xtra_module.h"

namespace {

std::string DefaultXtraPath() {
  std::string program = platform::ProgramPath();
  size_t cut = program.find_last_of(platform::PathSeparator());
  std::string folder = cut == std::string::npos ? "" : program.substr(0, cut + 1);
  return folder + TW_XTRA_FILE_NAME;
}

}  // namespace

int main(int argc, char** argv) {
  std::string xtraPath;
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--xtra" && i + 1 < argc) {
      xtraPath = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "usage: twhost [--xtra PATH] [SCRIPT...]\n";
      return 0;
    } else {
      scripts.push_back(arg);
    }
  }
  if (xtraPath.empty()) xtraPath = DefaultXtraPath();

  twhost::UseBinaryStandardStreams();
  twhost::HostServices services;
  services.onDo = [](const std::string& text) {
    std::cout << "do: " << text << "\n";
    std::cout.flush();
  };
  twhost::OpenStage(&services.applicationInstance, &services.stageWindow);

  twhost::XtraModule xtra(&services);
  std::string why;
  if (!xtra.Load(xtraPath, &why) || !xtra.Register(&why)) {
    std::cerr << "error: " << why << "\n";
    return 1;
  }

  twhost::ScriptRunner runner(&services, &xtra, &std::cout, &std::cerr);
  std::string line;
  if (scripts.empty()) {
    bool prompt = twhost::StandardInputIsTerminal();
    for (;;) {
      if (prompt) std::cout << "> " << std::flush;
      if (!std::getline(std::cin, line)) break;
      runner.RunLine(line);
    }
  }
  for (const std::string& path : scripts) {
    std::ifstream in(path);
    if (!in) {
      std::cerr << "error: cannot read " << path << "\n";
      return 1;
    }
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      runner.RunLine(line);
    }
  }
  xtra.ForgetInstance();
  return runner.failed() ? 1 : 0;
}
