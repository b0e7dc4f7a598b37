// Backing up and restoring a PostgreSQL database of the service with the PostgreSQL client's
// pg_dump and pg_restore (custom format), found on PATH. The database address is handed to them
// as libpq's environment variables (PGHOST, PGUSER, PGPASSWORD, ...), so its password is on no
// command line.
#pragma once

#include <map>
#include <ostream>
#include <string>

namespace hiscore {

// How pg_dump and pg_restore are told the database `where` names: *environment the libpq
// variables of its parts, *dbname the value for their --dbname (the parts that have no variable,
// never a password). False with *why when libpq cannot read `where`, or it holds a part that
// can be passed only on a command line (an sslpassword).
bool ClientSettings(const std::string& where, std::map<std::string, std::string>* environment, std::string* dbname,
                    std::string* why);

// pg_dump --format=custom of the database `where` into the new file `to` (mode 0600), written
// under a temporary name beside it and given its name only once pg_dump has succeeded; an
// existing `to` is refused. pg_dump's failure leaves nothing under `to`'s name, its standard
// error passed on to `err`. Returns the exit status.
int BackupPostgres(const std::string& where, const std::string& to, std::ostream& out, std::ostream& err);

// pg_restore of the custom-format backup `from` (checked first: it holds the scores table) into
// the database `where`, in one transaction. Refused when the database holds any score, unless
// `overwriteScores`. Returns the exit status.
int RestorePostgres(const std::string& from, const std::string& where, bool overwriteScores, std::ostream& out,
                    std::ostream& err);

}  // namespace hiscore
