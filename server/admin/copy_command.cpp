// The copy as an admin command.
#include "admin/copy_command.h"

#include <signal.h>
#include <sys/stat.h>

#include "admin/shown_text.h"
#include "base/log.h"
#include "store/store.h"
#include "store/store_copy.h"

namespace hiscore {
namespace {

const char kPrefix[] = "hiscore-server admin copy: ";

}  // namespace

bool IsCopyCommand(const std::string& command) { return command == "copy"; }

int RunCopy(std::map<std::string, std::string>& options, std::ostream& out, std::ostream& err) {
  // Every option other than --from and --to is refused with status 2. The offending name is shown
  // through LogValue with 64.
  for (const auto& option : options) {
    if (option.first != "from" && option.first != "to") {
      err << kPrefix << "takes --from and --to only, not --" << LogValue(option.first, 64) << "\n";
      return 2;
    }
  }
  if (!options.count("from") || !options.count("to")) {
    err << kPrefix << "needs --from SQLITE_FILE (the service's database) and --to POSTGRES_ADDRESS\n";
    return 2;
  }
  const std::string& from = options["from"];
  const std::string& to = options["to"];
  // The direction is fixed: --from must not be a PostgreSQL address and --to must be one. Any
  // other pairing, including two SQLite files, is a usage error.
  if (Store::IsPostgres(from) || !Store::IsPostgres(to)) {
    err << kPrefix << "copies from a SQLite file (--from) to a PostgreSQL address (--to)\n";
    return 2;
  }
  struct stat info;
  // Only the path's existence is checked here. A missing file is status 1, not 2, because the
  // command line itself was understood.
  if (stat(from.c_str(), &info) != 0) {
    err << kPrefix << "no database at " << LogValue(from, 200) << "\n";
    return 1;
  }
  // Stopped by a signal, the copy simply ends: its transaction is never committed, and the
  // database drops it with the connection.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // Each progress line goes to `err` with std::endl, so it is flushed and shown as the copy runs.
  CopyOutcome outcome = CopySqliteToPostgres(from, to, [&err](const std::string& line) {
    err << "copy: " << line << std::endl;
  });
  if (outcome.kind == CopyOutcome::kRefused) {
    err << kPrefix << "refused: " << Store::Describe(to) << " already holds scores or records of ";
    // The names in outcome.taken are joined with ", " and quoted, for example "a", "b".
    for (size_t i = 0; i < outcome.taken.size(); ++i) err << (i ? ", " : "") << "\"" << ShownText(outcome.taken[i]) << "\"";
    err << "; nothing was written\n";
    return 1;
  }
  if (outcome.kind == CopyOutcome::kFailed) {
    err << kPrefix << outcome.why << "\n";
    return 1;
  }
  // `same` stays true only when every row's source count equals its target count. With no rows it
  // is true.
  bool same = true;
  out << "table\tgame\tmode\tsqlite\tpostgresql\n";
  for (const CopyCount& c : outcome.counts) {
    // Rows with `scores` false show "-" in the mode column.
    out << c.table << "\t" << ShownText(c.game) << "\t" << (c.scores ? ShownText(c.mode) : "-") << "\t"
        << c.source << "\t" << c.target << (c.source == c.target ? "" : "\tDIFFERENT") << "\n";
    same = same && c.source == c.target;
  }
  out.flush();
  if (!same) {
    err << kPrefix << "the counts differ (marked DIFFERENT), so the copy was rolled back: nothing was written to "
        << Store::Describe(to) << "\n";
    return 1;
  }
  err << "copy: done: every count matches\n";
  return 0;
}

}  // namespace hiscore
