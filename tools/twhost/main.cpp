// twhost: the host stand-in. Loads the Xtra, registers it as a host does, and runs scripts of
// Lingo calls against it (or statements typed on standard input).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "desktop.h"
#include "host_services.h"
#include "line_input.h"
#include "own_folder.h"
#include "platform/platform.h"
#include "script.h"
#include "xtra_module.h"

namespace {

// TW_XTRA_FILE_NAME must expand to a string literal; it is joined to its neighbours by
// adjacent-literal concatenation.
const char kUsage[] =
    "usage: twhost [--xtra PATH] [--fresh | --data DIR] [--echo] [SCRIPT...]\n"
    "\n"
    "Loads the TwXtra Xtra as the Director host does and runs Lingo calls against it: the\n"
    "statements of each SCRIPT in turn, or, without one, those typed at the prompt (with line\n"
    "editing and history on a terminal) or piped to standard input.\n"
    "\n"
    "  --xtra PATH   the Xtra to load (default: " TW_XTRA_FILE_NAME " beside twhost)\n"
    "  --fresh       start clean: run in a new empty temporary folder, removed at the end, that\n"
    "                holds only a copy of this folder's hiscoreserver.txt (if any); the files a\n"
    "                script writes (hiscore.xml, hiscoreserver.txt) go there, and on Linux so do\n"
    "                the score files and the log (on Windows those stay in %APPDATA%\\Tovella\n"
    "                and c:\\fenwold.log)\n"
    "  --data DIR    the same in DIR (made when missing), which is kept; this folder's\n"
    "                hiscoreserver.txt (if any) replaces the one in DIR\n"
    "  --echo        print each statement of a script, after \"> \", before what it prints\n"
    "  --help        print this text\n"
    "\n"
    "A script holds one statement a line:\n"
    "  new                          make the Xtra instance, as new(xtra \"TwXtra\") does\n"
    "  put twGetScore(1, 0)         call a handler and print its result: -- [#rank: 0, ...]\n"
    "  twSetProperty #eGameMode, \"Easy\"    call a handler, ignoring its result\n"
    "  tick 3 | poll | write \"NAME\", TEXT | show file \"NAME\" | show log | forget\n"
    "  help                         list every handler with its arguments, and every statement\n"
    "Text after -- is a comment. Lingo the Xtra runs in the movie is printed as \"do: TEXT\".\n"
    "\n"
    "A statement that cannot run prints \"SCRIPT:LINE: error: WHY\" on standard error; the script\n"
    "goes on, and twhost ends with exit status 1.\n"
    "\n"
    "Every handler, with examples: docs/lingo.md. Scripts to read and run: examples/.\n";

// Keeps the program path up to and including its last separator, then appends the Xtra's file
// name. For example, "/opt/tw/twhost" gives "/opt/tw/" plus the name. A path with no separator
// gives the bare file name, which is read relative to the current folder.
std::string DefaultXtraPath() {
  std::string program = platform::ProgramPath();
  size_t cut = program.find_last_of(platform::PathSeparator());
  std::string folder = cut == std::string::npos ? "" : program.substr(0, cut + 1);
  return folder + TW_XTRA_FILE_NAME;
}

}  // namespace

int main(int argc, char** argv) {
  std::string xtraPath, dataFolder;
  bool fresh = false, echo = false;
  std::vector<std::string> scripts;
  // --xtra or --data given as the last argument has no value, so it falls through to the dash test
  // and is reported as unknown. A later --xtra or --data replaces an earlier one. A lone "-" is
  // taken as a script name, because the dash test needs more than one character.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--xtra" && i + 1 < argc) {
      xtraPath = argv[++i];
    } else if (arg == "--data" && i + 1 < argc) {
      dataFolder = argv[++i];
    } else if (arg == "--fresh") {
      fresh = true;
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "twhost: unknown option " << arg << " (twhost --help describes them)\n";
      return 2;
    } else {
      scripts.push_back(arg);
    }
  }
  // Usage errors end with status 2; failures while running end with status 1.
  if (fresh && !dataFolder.empty()) {
    std::cerr << "twhost: --fresh and --data both name the folder to run in: give one\n";
    return 2;
  }
  if (xtraPath.empty()) xtraPath = DefaultXtraPath();

  // Paths given on the command line are read from the folder twhost was started in.
  std::vector<std::string> scriptPaths;
  std::error_code error;
  // Paths are made absolute now, before OwnFolder may change the current folder, so relative paths
  // still mean the folder twhost started in.
  for (const std::string& path : scripts) scriptPaths.push_back(std::filesystem::absolute(path, error).string());
  xtraPath = std::filesystem::absolute(xtraPath, error).string();
  twhost::OwnFolder ownFolder;
  std::string why;
  // Without --fresh or --data, entered is true at once and twhost stays in its current folder.
  bool entered = fresh ? ownFolder.UseTemporaryFolder(&why)
                      : dataFolder.empty() || ownFolder.UseFolder(dataFolder, &why);
  if (!entered) {
    std::cerr << "error: " << why << "\n";
    return 1;
  }

  twhost::UseBinaryStandardStreams();
  twhost::HostServices services;
  services.onDo = [](const std::string& text) {
    std::cout << "do: " << text << "\n";
    std::cout.flush();
  };
  // Sets the stage before the Xtra is loaded, because GetAppAndStage reports these fields at call
  // time.
  twhost::OpenStage(&services.applicationInstance, &services.stageWindow);

  twhost::XtraModule xtra(&services);
  // Register runs only when Load succeeds, because || stops at the first failure.
  if (!xtra.Load(xtraPath, &why) || !xtra.Register(&why)) {
    std::cerr << "error: " << why << "\n";
    return 1;
  }

  twhost::ScriptRunner runner(&services, &xtra, &std::cout, &std::cerr);
  std::string line;
  // Standard input is read only when no script is named; otherwise this block is skipped and the
  // script loop runs instead.
  if (scripts.empty()) {
    bool interactive = twhost::StandardInputIsTerminal();
    // At the prompt the place of an error is plain to see; piped statements are counted.
    runner.SetSource(interactive ? "" : "stdin");
    twhost::LineInput input(interactive);
    while (input.Read(&line)) runner.RunLine(line);
  }
  // Echo is set only after the prompt loop, so it applies to script statements and never to typed
  // ones.
  runner.SetEcho(echo);
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::string& path = scripts[i];
    std::ifstream in(scriptPaths[i]);
    // A script that cannot be opened ends the run at once with status 1, and the scripts after it
    // are not run.
    if (!in) {
      std::cerr << "error: cannot read " << path << "\n";
      return 1;
    }
    runner.SetSource(path);
    while (std::getline(in, line)) {
      // Strips the carriage return of a CRLF line end, so scripts saved on Windows parse the same
      // on every platform.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      runner.RunLine(line);
    }
  }
  // Ends the instance while `services` and `xtra` still exist; both are destroyed only when main
  // returns.
  xtra.ForgetInstance();
  // failed() is set by any statement that could not run, since RunLine goes on after an error.
  return runner.failed() ? 1 : 0;
}
