// The admin commands.
#include "admin/admin.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <iostream>

#include "admin/copy_command.h"
#include "admin/backup_commands.h"
#include "admin/moderation_commands.h"
#include "admin/shown_text.h"
#include "base/categories.h"
#include "base/csv_cell.h"
#include "base/log.h"
#include "base/windows1252.h"
#include "store/store.h"

namespace hiscore {

// Printed after every usage error, following "usage:", and with --help.
const char kAdminUsage[] =
    "       hiscore-server admin --db DB list --game NAME [--mode MODE] [--category alltime|month|week|today]\n"
    "                            [--limit N]\n"
    "       hiscore-server admin --db DB remove --game NAME --guid GUID [--reason TEXT]\n"
    "       hiscore-server admin --db DB export --game NAME [--mode MODE]\n"
    "       hiscore-server admin --db DB remove-account --game NAME --account ACCOUNT [--reason TEXT]\n"
    "       hiscore-server admin --db DB ban --game NAME --account ACCOUNT [--reason TEXT]\n"
    "       hiscore-server admin --db DB unban --game NAME --account ACCOUNT [--reason TEXT]\n"
    "       hiscore-server admin --db DB removals --game NAME [--limit N]\n"
    "       hiscore-server admin --db DB restore --game NAME --id N [--reason TEXT]\n"
    "       hiscore-server admin --db DB reset --game NAME [--mode MODE] --confirm NAME [--reason TEXT]\n"
    "       hiscore-server admin --db DB rename --game NAME --account ACCOUNT --to NEW [--reason TEXT]\n"
    "       hiscore-server admin --db DB set-password --game NAME --account ACCOUNT [--reason TEXT] < password\n"
    "       hiscore-server admin --db DB backup --to FILE\n"
    "       hiscore-server admin --db DB restore-backup --from FILE [--overwrite-scores]\n"
    "       hiscore-server admin copy --from SQLITE_FILE --to POSTGRES_ADDRESS\n";

namespace {

// Printed only for --help, after kAdminUsage.
const char kAdminHelp[] =
    "\n"
    "  list     the scores of a game, best first: place, score, mode, name, account (- when sent\n"
    "           without one), when and GUID; --mode picks a mode (every mode by default, each score\n"
    "           then with its place in its own mode), --category a time window, --limit how many (100)\n"
    "  remove   takes the score with that GUID off every list, and records it with --reason; the\n"
    "           same score sent again is not stored\n"
    "  export   every score of a game (or of --mode) as CSV on standard output, read as the database\n"
    "           stood when it began: mode, rank, name, account, score, data, version, submitted,\n"
    "           created, guid (the columns of twscore export; rank and submitted left empty), texts in\n"
    "           UTF-8; a text a spreadsheet would take for a formula starts with \"'\".\n"
    "           Exit status 3 when the output could not be written (a closed pipe), 130 or 143 when\n"
    "           SIGINT or SIGTERM stopped it\n"
    "  remove-account  takes every score of an account off the lists\n"
    "  ban      refuses the account's scores from now on, with a message its player sees; unban lifts it\n"
    "  removals lists what remove, remove-account and reset took off, newest first, with the ids\n"
    "           restore takes; every recorded action (a ban, a rename, a restore) takes a number of the\n"
    "           same count, so the removals' ids skip those\n"
    "  restore  puts back the scores of one removal\n"
    "  reset    takes every score of a mode (--mode), or of the whole game, off the lists; --confirm\n"
    "           repeats the game's name\n"
    "  rename   gives an account, the scores sent with it and those removed a new name; the old name\n"
    "           stays the account's: its password sends scores under the new name, and no one else\n"
    "           can take it\n"
    "  set-password  sets an account's password to the first line of standard input\n"
    "\n"
    "  Each of these is recorded in the database with its time and --reason, and logged on standard\n"
    "  error.\n"
    "\n"
    "  backup   a consistent copy of the database, taken while the service runs, into the new file FILE\n"
    "           (mode 0600), which appears only once whole; SQLite with its online backup, PostgreSQL\n"
    "           with pg_dump --format=custom from PATH. An existing FILE is refused\n"
    "  restore-backup  puts the backup FILE into the database, with the service stopped; refused\n"
    "           when the database holds any score, unless --overwrite-scores (they are then lost)\n"
    "\n"
    "  DB is what the service's --db names: a SQLite file, or a PostgreSQL URI or key=value string.\n"
    "\n"
    "  copy     moves a service from its SQLite file to PostgreSQL (stop the service first): every\n"
    "           score, account, ban, removal and moderation record, in one transaction, so a copy cut\n"
    "           short leaves nothing and can be run again; refused when the target holds a game of the\n"
    "           file already. Prints the rows of each table, game and mode on both sides; when any differ,\n"
    "           the copy is rolled back and the exit status is 1\n";

// Holds the number of the signal that asked to stop, or 0 when none has. Being volatile
// sig_atomic_t, it is written by the handler and read between export rows.
volatile sig_atomic_t gStopSignal = 0;

// Formats seconds since the epoch as UTC with gmtime_r. For example, 0 gives 1970-01-01T00:00:00Z,
// 20 characters, well inside the 32-byte buffer.
std::string Utc(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int List(Store* store, std::map<std::string, std::string>& options, std::ostream& out, std::ostream& err) {
  const Category* category = FindCategory(options.count("category") ? options["category"] : "alltime");
  if (category == nullptr) {
    err << "hiscore-server admin: --category is one of alltime, month, week, today\n";
    return 2;
  }
  char* end = nullptr;
  long limit = options.count("limit") ? std::strtol(options["limit"].c_str(), &end, 10) : 100;
  // `end` is set only when --limit was given. "12x" leaves end at 'x', an empty value parses as 0,
  // and an overflow gives LONG_MAX; all three are refused with exit status 2.
  if ((end != nullptr && *end != '\0') || limit < 1 || limit > 100000) {
    err << "hiscore-server admin: --limit takes a whole number from 1 to 100000\n";
    return 2;
  }
  std::vector<StoredScore> scores;
  // The category window's start for the current time; the store returns only scores from then on.
  int64_t since = CategoryStart(category->id, static_cast<int64_t>(std::time(nullptr)));
  const std::string* mode = options.count("mode") ? &options["mode"] : nullptr;
  StoreStatus read = store->List(options["game"], mode, since, 0, static_cast<int>(limit), &scores);
  if (!read.ok()) {
    err << "hiscore-server admin: cannot read the scores: " << read.why() << "\n";
    return 1;
  }
  out << "place\tscore\tmode\tname\taccount\twhen\tguid\n";
  // Every mode is a list of its own: with all modes mixed, each score's place is the one it
  // holds in its mode's list (the rows come best first, so each mode's come in its order).
  std::map<std::string, int> places;
  // With rows easy 100, hard 90, easy 80, the places come out 1, 1, 2, because each mode keeps its
  // own counter.
  for (const StoredScore& s : scores) {
    out << ++places[s.type] << "\t" << s.score << "\t" << ShownText(s.type) << "\t" << ShownText(s.name) << "\t"
        << (s.account.empty() ? "-" : ShownText(s.account)) << "\t" << Utc(s.created) << "\t" << s.guid << "\n";
  }
  return 0;
}

int Remove(Store* store, std::map<std::string, std::string>& options, std::ostream& out, std::ostream& err) {
  if (!options.count("guid")) {
    err << "hiscore-server admin: remove needs --guid GUID\n";
    return 2;
  }
  // This default is recorded and logged when --reason is absent.
  std::string reason = options.count("reason") ? options["reason"] : "removed by an administrator";
  StoredScore removed;
  StoreStatus done = store->Remove(options["game"], options["guid"], reason, &removed);
  // A store error (failed) and a GUID with no score (not ok, yet not failed) both exit with 1, but
  // with different messages.
  if (done.failed()) {
    err << "hiscore-server admin: cannot remove the score: " << done.why() << "\n";
    return 1;
  }
  if (!done.ok()) {
    err << "hiscore-server admin: no score " << LogValue(options["guid"], 64) << " in game "
        << ShownText(options["game"]) << "\n";
    return 1;
  }
  // The same description goes to the log on standard error and to standard output.
  std::string what = "score " + removed.guid + " of game " + ShownText(options["game"]) + ": " +
                     std::to_string(removed.score) + " by " + ShownText(removed.name) + " in mode " +
                     ShownText(removed.type) + " from " + Utc(removed.created);
  LogLine("admin: removed " + what + "; reason: " + LogValue(reason, 200));
  out << "removed " << what << "\n";
  return 0;
}

// Streams rows straight from the store's export callback, so a game of any size needs memory for
// only one line.
int Export(Store* store, std::map<std::string, std::string>& options, std::ostream& out, std::ostream& err) {
  out << kScoreCsvHeader;
  std::string line;
  bool written = true;
  bool stopped = false;
  const std::string* mode = options.count("mode") ? &options["mode"] : nullptr;
  StoreStatus outcome = store->Export(options["game"], mode, [&](const StoredScore& s) {
    line.clear();
    // No rank and no submitted mark: the columns a player's score file fills (kScoreCsvHeader).
    line += CsvCell(Windows1252ToUtf8(s.type)) + ",," + CsvCell(Windows1252ToUtf8(s.name)) + "," +
            CsvCell(Windows1252ToUtf8(s.account)) + "," + std::to_string(s.score) + "," +
            CsvCell(Windows1252ToUtf8(s.data)) + "," + CsvCell(Windows1252ToUtf8(s.version)) + ",," + Utc(s.created) +
            "," + CsvCell(s.guid) + "\r\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // The stream is checked after each row. A closed pipe or a stop signal makes the callback
    // return false, which stops the export at the next row.
    written = static_cast<bool>(out);
    stopped = !written || gStopSignal != 0;
    return !stopped;
  });
  // Buffered rows may still fail to write, so the stream is checked again after the flush; this
  // happens only when the export ran to its end.
  if (outcome.ok() && !stopped) {
    out.flush();
    written = static_cast<bool>(out);
  }
  // Checked before the write failure because, without SA_RESTART, a signal that interrupts a write
  // also fails the stream; the signal is the cause worth reporting, and the exit status tells
  // which signal it was.
  if (gStopSignal != 0) {
    err << "hiscore-server admin: export stopped by " << (gStopSignal == SIGINT ? "SIGINT" : "SIGTERM") << "\n";
    return kAdminStoppedBySignal + gStopSignal;
  }
  if (!written) {
    err << "hiscore-server admin: export stopped: the output could not be written\n";
    return kAdminOutputFailed;
  }
  // The output was written but the read failed, so the CSV on standard output is cut short.
  if (!outcome.ok()) {
    err << "hiscore-server admin: cannot read the scores: " << outcome.why() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Lets callers learn, after a command returns, whether SIGINT or SIGTERM stopped it.
int AdminStopSignal() { return gStopSignal; }

// The handler only stores the signal number. Until this runs, both signals keep their default
// action and gStopSignal stays 0, so Export never stops early.
void StopAdminOnSignals() {
  struct sigaction action {};
  action.sa_handler = [](int signal) { gStopSignal = signal; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a write waiting on a full pipe returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Parses the arguments into an option map and one command, validates them, opens the database and
// dispatches. Exit status 2 is a usage error, 1 a database or lookup failure, 0 success.
int RunAdmin(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::map<std::string, std::string> options;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // This is checked as each argument is reached, so in "--db --help" the word --help is taken as
    // the value of --db, and an error earlier in the line is reported instead.
    if (arg == "--help" || arg == "-h" || arg == "help") {
      out << "usage:\n" << kAdminUsage << kAdminHelp;
      return 0;
    }
    if (arg == "--overwrite-scores") {  // a switch: it takes no value
      options["overwrite-scores"] = "";
    } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      options[arg.substr(2)] = argv[++i];
    } else if (arg.rfind("--", 0) != 0 && command.empty()) {
      command = arg;
    } else {
      err << "hiscore-server admin: not understood: " << LogValue(arg, 64) << "\nusage:\n" << kAdminUsage;
      return 2;
    }
  }
  // Options are not yet checked against kKnown, so copy's own options pass through to RunCopy.
  if (IsCopyCommand(command)) return RunCopy(options, out, err);  // two databases, no --db
  // One list for all commands, so an option meant for another command is accepted here and simply
  // not read.
  static const char* const kKnown[] = {"db",     "game",    "mode", "category", "limit", "guid",   "reason",
                                       "account", "to",     "id",   "confirm",  "from",  "overwrite-scores"};
  for (const auto& option : options) {
    bool known = false;
    for (const char* k : kKnown) known = known || option.first == k;
    if (!known) {
      err << "hiscore-server admin: unknown option --" << LogValue(option.first, 64) << "\nusage:\n" << kAdminUsage;
      return 2;
    }
  }
  // Backup commands are dispatched before the --game check below, since they work on the whole
  // database.
  if (IsBackupCommand(command)) return RunBackupCommand(command, options, out, err);
  std::string needs;
  bool moderation = IsModerationCommand(command, options, &needs);
  // The first missing item in this order is reported: the command, a known command, --db, --game,
  // --guid for remove, then whatever IsModerationCommand put in `needs`.
  std::string missing = command.empty() ? "a command (hiscore-server admin --help lists them)"
                        : (command != "list" && command != "remove" && command != "export" && !moderation)
                            ? "a command it knows (hiscore-server admin --help lists them), not " + LogValue(command, 32)
                        : !options.count("db")                        ? "--db DB: the database the service uses"
                        : !options.count("game")                      ? "--game NAME: the game, as the service names it"
                        : command == "remove" && !options.count("guid") ? "--guid GUID: the score to remove"
                                                                        : needs;
  if (!missing.empty()) {
    err << "hiscore-server admin: missing " << missing << "\nusage:\n" << kAdminUsage;
    return 2;
  }
  struct stat info;
  // Only a SQLite path is checked on disk; PostgreSQL addresses go straight to Store::Open.
  if (!Store::IsPostgres(options["db"]) && stat(options["db"].c_str(), &info) != 0) {
    // Opening would make a new, empty database: a mistyped path is said instead.
    err << "hiscore-server admin: no database at " << options["db"] << "\n";
    return 1;
  }
  std::string why;
  std::unique_ptr<Store> store = Store::Open(options["db"], &why);
  if (store == nullptr) {
    err << "hiscore-server admin: cannot open the database " << Store::Describe(options["db"]) << ": " << why << "\n";
    return 1;
  }
  if (command == "list") return List(store.get(), options, out, err);
  if (command == "remove") return Remove(store.get(), options, out, err);
  if (moderation) return RunModerationCommand(command, store.get(), options, std::cin, out, err);
  // The earlier check admits only list, remove, export or a moderation command, so what remains
  // here is export.
  return Export(store.get(), options, out, err);
}

}  // namespace hiscore
