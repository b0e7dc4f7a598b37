// Reading the settings.
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "core/key_text.h"
#include "base/log.h"

namespace hiscore {

// The usage text that ReadArguments adds to its reason when it cannot take an argument; the
// trailing line ends are trimmed off there, so the reason ends without one.
const char kUsage[] =
    "usage: hiscore-server --listen HOST:PORT --db DATABASE --game NAME=KEYTEXT [--game ...] [SETTINGS]\n"
    "\n"
    "  --listen HOST:PORT   where to take requests (127.0.0.1:8080); behind a proxy, a loopback address\n"
    "  --db DATABASE        a SQLite file (made when missing), or PostgreSQL: a postgresql:// URI or a\n"
    "                       libpq key=value string (\"host=db1 dbname=hiscore user=hiscore\")\n"
    "  --game NAME=KEYTEXT  a game served and its Base64 key text, the one the game gives twInitHiscores;\n"
    "                       KEYTEXT,OLDKEYTEXT also reads scores sent with an older key, and\n"
    "                       \"NAME=KEYTEXT; modes=Easy,Hard; scores=0..1000000\" takes only those modes\n"
    "                       (the first shown first) and scores in that range\n"
    "  --config FILE        the same settings from a file of NAME = VALUE lines (# starts a comment)\n"
    "  --port-file FILE     write the port listened on there (for --listen HOST:0)\n"
    "  --submissions-per-minute N        scores taken from one address a minute (60; 0: no limit)\n"
    "  --password-failures-per-minute N  wrong passwords for one account a minute (5; 0: no limit)\n"
    "  --password-failures-per-address-per-minute N  wrong passwords from one address a minute, for\n"
    "                       whichever accounts (50; 0: no limit)\n"
    "  --names-blocklist FILE  names no score may hold, one a line, in any case and inside longer names\n"
    "  --connections-per-address N       connections open at once from one address (32; 0: no limit)\n"
    "  --request-seconds N   a request must arrive whole within this long (10)\n"
    "  --send-seconds N      a reply must be taken whole within this long (60)\n"
    "  --reply-memory-mb N   memory for replies being sent, in all; past it large replies are refused (64)\n"
    "  --store-seconds N     how long a request waits for the database before it is told to try again (5)\n"
    "  --password-iterations N  PBKDF2 rounds for new accounts (200000)\n"
    "  --list-cache-ms N     how long a score list is answered from memory unchecked; also how long a\n"
    "                        change made by another process (another service, an admin command) may\n"
    "                        go unseen (SQLite 1000; 0: off). Unless set, PostgreSQL keeps lists too,\n"
    "                        each answered once the database says it is unchanged\n"
    "  --trusted-proxy ADDRESS  a proxy (address or CIDR range) whose X-Forwarded-For names the client\n"
  "  --db-read DATABASE   a PostgreSQL address for the reads of score lists and boards (a standby, e.g.\n"
  "                       postgresql://h1,h2/hiscore?target_session_attrs=prefer-standby); submissions,\n"
  "                       accounts and the rank of a new score stay on --db\n"
  "  --replica-max-lag N  seconds the read database may be behind the primary; past it reads go to\n"
  "                       the primary until it catches up (5)\n"
  "  --metrics-allow LIST  addresses or CIDR ranges that may read /metrics (127.0.0.0/8, ::1)\n"
  "  --metrics-listen HOST:PORT  serve /metrics, /healthz and /readyz there instead, on their own\n"
  "  --log-format text|json  one text line or one JSON object per event (text)\n"
    "\n"
    "It serves the game protocol at /go/hiscore (the URL in a game's \"hiscoreserver.txt\"), the games at /,\n"
    "each game's board at /boards/NAME and its scores as JSON at /api/v1/games/NAME/scores; for operators\n"
    "/metrics (Prometheus' text format), /healthz (the process answers) and /readyz (it can store a score now).\n";

// The default of Settings::metricsAllow. It is built with the same parser the metrics-allow
// setting uses, and the results of Parse are not checked here.
std::vector<AddressRange> LoopbackRanges() {
  std::vector<AddressRange> ranges(2);
  ranges[0].Parse("127.0.0.0/8");
  ranges[1].Parse("::1");
  return ranges;
}

namespace {

// Takes the text only when strtol reads all of it as one base-10 number from low to high. So "12x"
// is refused because end stops at 'x', and "" is refused by the empty check. " 7" is taken because
// strtol skips leading blanks, but "7 " is refused.
bool Number(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  // Cleared first so that an earlier failure left in errno is not read as an overflow of this
  // number; ERANGE then means the text is past the range of long.
  errno = 0;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < low || n > high) return false;
  *out = n;
  return true;
}

// Strips spaces, tabs and carriage returns at both ends, which also drops the '\r' of a CRLF file
// line. " a b\r" becomes "a b", and a line of blanks only becomes "".
std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r");
  size_t b = text.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : text.substr(a, b - a + 1);
}

// How one setting's value is read into the settings. `name` is the setting's own, for the
// reason given in *why when the value is refused; the settings may then hold part of it (the
// caller gives up on them).
using SettingReader =
    std::function<bool(Settings* s, const std::string& name, const std::string& value, std::string* why)>;

// A whole number from low to high, handed to set; otherwise "NAME takes " + what.
SettingReader WholeNumber(long low, long high, const char* what, void (*set)(Settings* s, long n)) {
  // Captures low, high, what and set by value. `what` is always a string literal or a static
  // array, so it outlives the reader.
  return [=](Settings* s, const std::string& name, const std::string& value, std::string* why) {
    long n = 0;
    if (!Number(value, low, high, &n)) {
      *why = name + " takes " + what;
      return false;
    }
    set(s, n);
    return true;
  };
}

// HOST:PORT, split at the last ":" (an IPv6 host keeps its own), into two fields. An empty HOST
// is taken only where hostMayBeEmpty.
SettingReader HostPort(bool hostMayBeEmpty, std::string Settings::*host, int Settings::*port) {
  // The closure writes through the member pointers, so one reader serves both listen and
  // metrics-listen.
  return [=](Settings* s, const std::string& name, const std::string& value, std::string* why) {
    // Splits at the last colon, so "::1:8080" gives host "::1" and port 8080. A colon at position
    // 0 means the host is empty (":8080"). Port 0 is in range, for --listen HOST:0 with
    // --port-file.
    size_t colon = value.rfind(':');
    long n = 0;
    if (colon == std::string::npos || (colon == 0 && !hostMayBeEmpty) ||
        !Number(value.substr(colon + 1), 0, 65535, &n)) {
      *why = name + " takes HOST:PORT";
      return false;
    }
    s->*host = value.substr(0, colon);
    s->*port = static_cast<int>(n);
    return true;
  };
}

// Store::Readable writes its own reason into *why, so the setting's name is not used.
bool ReadDb(Settings* s, const std::string&, const std::string& value, std::string* why) {
  if (!Store::Readable(value, why)) return false;
  s->db = value;
  return true;
}

// Readability is checked first, so an unreadable value gets Store's reason; a readable one that is
// not PostgreSQL (a SQLite file) gets this setting's reason. The check that --db is PostgreSQL as
// well waits until all arguments are read.
bool ReadDbRead(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  if (!Store::Readable(value, why)) return false;
  if (!Store::IsPostgres(value)) {
    *why = name + " takes a PostgreSQL address (a postgresql:// URI or a key=value string)";
    return false;
  }
  s->dbRead = value;
  return true;
}

// Each use adds one range; nothing is cleared, so repeated uses add up.
bool ReadTrustedProxy(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  AddressRange range;
  if (!range.Parse(value)) {
    *why = name + " takes an IP address or a CIDR range such as 10.0.0.0/8, not " + LogValue(value, 60);
    return false;
  }
  s->trustedProxies.push_back(range);
  return true;
}

bool ReadMetricsAllow(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  // The first use of the setting replaces the default; more add to it.
  if (!s->metricsAllowRead) s->metricsAllow.clear();
  s->metricsAllowRead = true;
  // Runs while start <= size, so the piece after the last comma, even an empty one, is still
  // parsed. The loop ends when start passes the end.
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string one = Trim(value.substr(start, comma - start));
    AddressRange range;
    // When a piece is refused, the pieces before it are already added; the caller gives up on the
    // settings.
    if (!range.Parse(one)) {
      *why = name + " takes IP addresses or CIDR ranges separated by \",\", not " + LogValue(one, 60);
      return false;
    }
    s->metricsAllow.push_back(range);
    start = comma + 1;
  }
  return true;
}

// An exact, case-sensitive match, so "JSON" is refused.
bool ReadLogFormat(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  if (value != "text" && value != "json") {
    *why = name + " takes text or json";
    return false;
  }
  s->logFormat = value == "json" ? LogFormat::kJson : LogFormat::kText;
  return true;
}

// The blocklist file is read here, while the settings are read. Its reason is prefixed with the
// setting's name.
bool ReadNamesBlocklist(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  if (!s->namesBlocklist.Read(value, why)) {
    *why = name + ": " + *why;
    return false;
  }
  return true;
}

// Only the path is kept; Announce writes the port to it once the server listens.
bool ReadPortFile(Settings* s, const std::string&, const std::string& value, std::string*) {
  s->portFile = value;
  return true;
}

// Checks each key text of KEYTEXT[,OLDKEYTEXT...] for the game named `game` (its setting `name`).
bool CheckKeyTexts(const std::string& name, const std::string& game, const std::string& keys, std::string* why) {
  // nth is the 1-based place of the key being checked. It is named in the reason only when the
  // value holds a comma.
  int nth = 0;
  // As in ReadMetricsAllow, the piece after a trailing comma is checked too, here as an empty key
  // text.
  for (size_t start = 0; start <= keys.size();) {
    ++nth;
    size_t comma = keys.find(',', start);
    if (comma == std::string::npos) comma = keys.size();
    std::string key = keys.substr(start, comma - start);
    tw::KeyTextProblem problem = tw::CheckKeyText(key.c_str(), static_cast<int>(key.size()));
    if (problem != tw::KeyTextProblem::kNone) {
      // The key itself is a secret: it is named by its place in the list, never shown.
      *why = name + " " + LogValue(game, 60) + ": the key text" +
             (keys.find(',') == std::string::npos ? std::string() : " number " + std::to_string(nth)) + " " +
             tw::KeyTextProblemPhrase(problem) + " (make one with: head -c 16 /dev/urandom | base64)";
      return false;
    }
    start = comma + 1;
  }
  return true;
}

// Splits at the first '=', so '=' padding at the end of a Base64 key text stays in the keys. An
// empty game name (equals == 0) is refused.
bool ReadGame(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  size_t equals = value.find('=');
  if (equals == std::string::npos || equals == 0) {
    *why = name + " takes NAME=KEYTEXT";
    return false;
  }
  std::string game = value.substr(0, equals);
  // "NAME=" leaves nothing after the '='.
  if (equals + 1 == value.size()) {
    *why = name + " " + game + " has an empty key";
    return false;
  }
  // KEYTEXT[,OLDKEYTEXT...]: submissions are read with any of them, so a release made before
  // the game's key changed can still send its scores. The game's rules follow after a ";".
  std::string keys = value.substr(equals + 1);
  // The default rules are kept when the value has no ';' part.
  GameRules rules;
  // For "Tetris=abc; modes=Easy", the rules are read from " modes=Easy" and the keys become "abc".
  size_t semicolon = keys.find(';');
  if (semicolon != std::string::npos) {
    std::string ruleWhy;
    if (!ReadGameRules(keys.substr(semicolon + 1), &rules, &ruleWhy)) {
      *why = name + " " + LogValue(game, 60) + ": " + ruleWhy;
      return false;
    }
    keys = Trim(keys.substr(0, semicolon));
  }
  if (!CheckKeyTexts(name, game, keys, why)) return false;
  // Naming the same game again replaces both its keys and its rules.
  s->games[game] = keys;
  s->rules[game] = rules;
  return true;
}

// These phrases complete "NAME takes …" in WholeNumber's reason.
const char kNoLimit[] = "a whole number (0: no limit)";
const char kFromOne[] = "a whole number from 1";

struct SettingRow {
  const char* name;  // as in a configuration file, and after "--" on the command line
  SettingReader read;
};

// Every setting but "config", which reads a file of the others.
const std::vector<SettingRow>& SettingRows() {
  // Built once, on the first call, by a function-local static. Apply finds a row by its exact
  // name, so the order of the rows does not matter.
  static const std::vector<SettingRow> rows = {
      {"listen", HostPort(/*hostMayBeEmpty=*/true, &Settings::host, &Settings::port)},
      {"db", ReadDb},
      {"trusted-proxy", ReadTrustedProxy},
      {"db-read", ReadDbRead},
      {"replica-max-lag", WholeNumber(1, 86400, "a whole number of seconds from 1",
                                      [](Settings* s, long n) { s->replicaMaxLagSeconds = static_cast<int>(n); })},
      {"metrics-allow", ReadMetricsAllow},
      {"metrics-listen", HostPort(/*hostMayBeEmpty=*/false, &Settings::metricsHost, &Settings::metricsPort)},
      {"log-format", ReadLogFormat},
      {"port-file", ReadPortFile},
      {"game", ReadGame},
      {"submissions-per-minute", WholeNumber(0, 1000000, kNoLimit, [](Settings* s, long n) {
         s->limits.submissionsPerMinute = static_cast<int>(n);
       })},
      {"password-failures-per-minute", WholeNumber(0, 1000000, kNoLimit, [](Settings* s, long n) {
         s->limits.passwordFailuresPerMinute = static_cast<int>(n);
       })},
      {"password-failures-per-address-per-minute", WholeNumber(0, 1000000, kNoLimit, [](Settings* s, long n) {
         s->limits.passwordFailuresPerAddressPerMinute = static_cast<int>(n);
       })},
      {"names-blocklist", ReadNamesBlocklist},
      {"connections-per-address", WholeNumber(0, 1000000, kNoLimit, [](Settings* s, long n) {
         s->http.connectionsPerAddress = static_cast<unsigned>(n);
       })},
      // 0 is taken as for the limits above, but a request is always given at least a second.
      {"request-seconds", WholeNumber(0, 1000000, kNoLimit, [](Settings* s, long n) {
         // For example, 0 is stored as 1 second, and 30 is stored as 30.
         s->http.requestSeconds = static_cast<unsigned>(n > 0 ? n : 1);
       })},
      {"send-seconds", WholeNumber(1, 100000, kFromOne,
                                   [](Settings* s, long n) { s->http.sendSeconds = static_cast<unsigned>(n); })},
      {"reply-memory-mb", WholeNumber(1, 100000, kFromOne,
                                      [](Settings* s, long n) { s->http.replyMemory = static_cast<size_t>(n) << 20; })},
      {"store-seconds", WholeNumber(1, 100000, kFromOne, [](Settings* s, long n) {
         // One setting sets three values: the service's per-call deadline, the statement timeout
         // and the connect timeout. OpenReadStore then derives the read database's connect timeout
         // from storeSeconds: half of it, but at least 2.
         s->storeSeconds = static_cast<int>(n);
         s->storeTimeouts.statementSeconds = static_cast<int>(n);
         s->storeTimeouts.connectSeconds = static_cast<int>(n);
       })},
      {"list-cache-ms", WholeNumber(0, 3600000, "a whole number of milliseconds (0: lists are not kept)",
                                    [](Settings* s, long n) { s->listCacheMs = static_cast<int>(n); })},
      {"password-iterations", WholeNumber(10000, 100000000, "a whole number from 10000",
                                          [](Settings* s, long n) { s->passwordIterations = static_cast<int>(n); })},
  };
  return rows;
}

// "config" has no row, so a config line inside a file is refused as an unknown setting, and one
// file cannot read another.
bool Apply(Settings* s, const std::string& name, const std::string& value, std::string* why) {
  for (const SettingRow& row : SettingRows()) {
    if (name == row.name) return row.read(s, name, value, why);
  }
  *why = "unknown setting " + name;
  return false;
}

// Lines are trimmed, and blank lines and lines starting with '#' are skipped. A '#' after a value
// stays part of the value.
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
    // Splits at the first '=', so "game = T=key" gives the name "game" and the value "T=key".
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *why = "not a setting: " + line;
      return false;
    }
    // Reading stops at the first refused line, and settings from earlier lines stay applied.
    if (!Apply(s, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), why)) return false;
  }
  return true;
}

}  // namespace

// Arguments come in "--name value" pairs, applied in order. A later value replaces an earlier one,
// except for trusted-proxy, metrics-allow and game, which add to it. A --config file is applied at
// its place, so arguments after it win over its lines.
bool ReadArguments(int argc, char** argv, Settings* settings, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // rfind with position 0 tests for the "--" prefix. The argument is also refused when it is
    // last, because it has no value.
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      // An unquoted connection string splits into words, one of which may be its password: a word
      // with "=" in it is not repeated.
      *why = (arg.find('=') == std::string::npos ? "not understood: " + LogValue(arg, 100)
                                                 : std::string("not understood: a word with \"=\" in it (quote a --db "
                                                               "value with spaces as one argument)")) +
             "\n" + kUsage;
      while (!why->empty() && why->back() == '\n') why->pop_back();
      return false;
    }
    std::string name = arg.substr(2);
    // Consumes the value, so the loop resumes at the next name.
    std::string value = argv[++i];
    if (!(name == "config" ? ReadConfig(settings, value, why) : Apply(settings, name, value, why))) return false;
  }
  // Checked only after every argument, because --db and --db-read may come in either order or from
  // a file.
  if (!settings->dbRead.empty() && !Store::IsPostgres(settings->db)) {
    *why = "db-read needs a PostgreSQL --db: a SQLite file has no replicas";
    return false;
  }
  // At least one game is needed, whatever the other settings.
  if (settings->games.empty()) {
    *why = "name at least one game with --game NAME=KEYTEXT";
    return false;
  }
  return true;
}

}  // namespace hiscore
