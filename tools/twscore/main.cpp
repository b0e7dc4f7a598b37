// twscore: looks inside a player's score file ("hiscore.dat") with the game's key text. It only
// reads: it never writes a score file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "binary_output.h"
#include "core/data_cipher.h"
#include "core/key_text.h"
#include "hiscore/score_file_reader.h"
#include "score_report.h"

namespace {

// The full help, printed on standard output by --help or -h with exit status 0; errors go through
// Usage on standard error instead.
const char kUsage[] =
    "usage: twscore show|verify|export --key KEYTEXT FILE\n"
    "\n"
    "Looks inside a game's score file (\"hiscore.dat\") without changing it. KEYTEXT is the\n"
    "Base64 key text the game gives twInitHiscores.\n"
    "\n"
    "  show     print every table (rank, score, name, submitted, GUID, version, game data) and\n"
    "           the remembered accounts, without their passwords\n"
    "  verify   say whether the checksum holds and the file decrypts; exit status 0 when it\n"
    "           does, 1 when it does not\n"
    "  export   write the tables as CSV (one record per score) on standard output: mode, rank,\n"
    "           name, account, score, data, version, submitted, created, guid, texts in UTF-8;\n"
    "           the columns of the service's admin export, account and created left empty\n"
    "\n"
    "A file that cannot be read with the key gives one line on standard error and exit status 1\n"
    "(after a line on the key text when that is not Base64); a wrong command line gives exit\n"
    "status 2. The game keeps a score file that did not open as \"hiscore.dat.unreadable\" (the\n"
    "older ones as \"hiscore.dat.unreadable.2\" and \".3\"): read those the same way.\n"
    "More in docs/lingo.md.\n";

// Returns 2 so that main can end with "return Usage(...)" for each wrong command line; only a
// short usage line follows the reason, and the full text needs --help.
int Usage(const std::string& why) {
  std::cerr << "twscore: " << why << "\n" << "usage: twscore show|verify|export --key KEYTEXT FILE (--help for more)\n";
  return 2;
}

// Reads the whole file; false with one line on standard error when it cannot.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  // The error_code overload does not throw; when the status cannot be read, the returned type is
  // not "not found" but "none", and exists() is false for both, so such a path is also reported as
  // no such file.
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    std::cerr << path << ": no such file\n";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    std::cerr << path << ": a folder, not a score file (the score file is \"hiscore.dat\" inside it)\n";
    return false;
  }
  // Binary mode keeps every byte as stored; the cipher and checksum work on the raw bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot be opened for reading\n";
    return false;
  }
  // Reads to the end of the stream; an empty file gives an empty vector and still returns true,
  // leaving the verdict to the reader.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end sets only eofbit (and maybe failbit), so only badbit means a read error.
  if (in.bad()) {
    std::cerr << path << ": cannot be read\n";
    return false;
  }
  return true;
}

// Used only for verdicts other than kGood, so "good" is reached only by a verdict not listed here.
const char* Explain(tw::ScoreFileVerdict verdict) {
  switch (verdict) {
    case tw::ScoreFileVerdict::kNotWholeBlocks:
      return "not a whole score file: it was cut short or has bytes added (the game ignores it)";
    case tw::ScoreFileVerdict::kKeyDoesNotFit:
      return "does not open with this key: a different key, or the file is damaged at both ends "
             "(the game ignores it)";
    case tw::ScoreFileVerdict::kChanged:
      return "opens with this key, but its checksum does not hold: changed or cut short after the game "
             "wrote it (the game ignores it)";
    case tw::ScoreFileVerdict::kNotADocument:
      return "its checksum holds, but it does not decrypt to a score document";
    default:
      return "good";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is written, so the CR LF line ends that PrintCsv writes reach standard output
  // unchanged on Windows.
  twscore::UseBinaryStandardOutput();
  std::string command, key, path;
  bool haveKey = false;
  // Options may come anywhere; the first other word is the command, the second the file. Each
  // argument is checked in order, so "twscore a b c --help" stops at "c" with "one file at a time"
  // before --help is seen.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--key") {
      if (i + 1 >= argc) return Usage("--key needs the game's key text");
      key = argv[++i];
      haveKey = true;
    } else if (arg.rfind("--key=", 0) == 0) {
      key = arg.substr(6);
      haveKey = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (command.empty()) {
      command = arg;
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage("one file at a time");
    }
  }
  if (command.empty()) return Usage("no command");
  if (command != "show" && command != "verify" && command != "export") return Usage("unknown command " + command);
  // An empty key text is refused even when --key was given.
  if (!haveKey || key.empty()) return Usage("--key needs the game's key text");
  if (path.empty()) return Usage("no score file named");

  // A key text that is no key is still read as the game reads it: a game may have shipped with it.
  tw::KeyTextProblem problem = tw::CheckKeyText(key.c_str(), static_cast<int>(key.size()));
  // Only a warning: the file is still read with this key text.
  if (problem != tw::KeyTextProblem::kNone) {
    std::cerr << "twscore: the key text " << tw::KeyTextProblemPhrase(problem)
              << ": KEYTEXT is the Base64 text of the key's bytes, as the game gives it to twInitHiscores"
                 " (head -c 16 /dev/urandom | base64 makes one); it is read as the game reads it\n";
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return 1;
  tw::DataCipher cipher{tw::Str(key.c_str())};
  tw::ScoreFileContents contents;
  tw::ScoreFileVerdict verdict = tw::ReadScoreFileBytes(bytes, cipher, &contents);
  // Every verdict but kGood ends here with one line on standard error and status 1, before any
  // standard output is written.
  if (verdict != tw::ScoreFileVerdict::kGood) {
    std::cerr << path << ": " << Explain(verdict) << "\n";
    return 1;
  }
  if (command == "verify") {
    std::cout << path << ": good: the checksum holds and the file decrypts (" << twscore::Totals(contents) << ")\n";
  } else if (command == "show") {
    twscore::PrintContents(contents, &std::cout);
  } else {
    twscore::PrintCsv(contents, &std::cout);
  }
  std::cout.flush();
  // After the flush, a failed write to standard output (a full disk, a closed pipe) shows in the
  // stream's state and gives status 1.
  return std::cout ? 0 : 1;
}
