// Moderation from the command line.
#include "admin/moderation_commands.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "log.h"
#include "password_hasher.h"
#include "web/board_page.h"

namespace hiscore {
namespace {

const char kPrefix[] = "hiscore-server admin: ";
const int kNewPasswordIterations = 200000;

struct Command {
  const char* name;
  const char* option;  // an option it requires, beside --db and --game; null: none
  const char* needs;   // what that option is
};

const Command kCommands[] = {
    {"remove-account", "account", "--account NAME: the account whose scores to remove"},
    {"ban", "account", "--account NAME: the account to ban"},
    {"unban", "account", "--account NAME: the account to let back"},
    {"removals", nullptr, nullptr},
    {"restore", "id", "--id N: the removal to undo, as removals lists it"},
    {"reset", "confirm", "--confirm GAME: the game's name again, to confirm removing its scores"},
    {"rename", "to", "--to NEW: the account's new name"},
    {"set-password", "account", "--account NAME: the account whose password to set"},
};

// Says what was done on standard output, and logs it with the reason.
int Done(const std::string& what, const std::string& reason, std::ostream& out) {
  LogLine("admin: " + what + "; reason: " + LogValue(reason, 200));
  out << what << "\n";
  return 0;
}

int Failed(const std::string& what, const std::string& error, std::ostream& err) {
  err << kPrefix << "cannot " << what << ": " << error << "\n";
  return 1;
}

}  // namespace

bool IsModerationCommand(const std::string& command, const AdminOptions& options, std::string* needs) {
  needs->clear();
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    if (command == "rename" && !options.count("account")) {
      *needs = "--account NAME: the account to rename";
    } else if (c.option != nullptr && !options.count(c.option)) {
      *needs = c.needs;
    }
    return true;
  }
  return false;
}

int RunModerationCommand(const std::string& command, Store* store, AdminOptions& options, std::istream& in,
                         std::ostream& out, std::ostream& err) {
  const std::string& game = options["game"];
  std::string reason = options.count("reason") ? options["reason"] : "by an administrator";
  std::string account = options.count("account") ? options["account"] : "";
  std::string shownGame = "game " + LogValue(game, 64);
  std::string shownAccount = "account " + LogValue(account, 64);
  std::string error;
  int64_t action = 0;

  // A name a rename keeps for the account it was is not an account: an action on it would find
  // nothing, or ban a name nobody submits under. The moderator is told the account's name now.
  if (!account.empty()) {
    std::string current, salt, hash;
    int iterations = 0;
    int found = store->Account(game, account, &current, &salt, &hash, &iterations, &error);
    if (found < 0) return Failed("read the account", error, err);
    if (found == 1 && current != account) {
      err << kPrefix << LogValue(account, 64) << " in " << shownGame << " is the old name of account "
          << LogValue(current, 64) << ", kept for it since a rename: give --account " << LogValue(current, 64) << "\n";
      return 1;
    }
  }

  if (command == "remove-account") {
    int64_t n = store->RemoveAccountScores(game, account, reason, &action, &error);
    if (n < 0) return Failed("remove the account's scores", error, err);
    return Done("removed " + std::to_string(n) + " scores of " + shownAccount + " in " + shownGame + " (removal " +
                    std::to_string(action) + ")",
                reason, out);
  }
  if (command == "reset") {
    if (options["confirm"] != game) {
      err << kPrefix << "reset: --confirm must repeat the game's name\n";
      return 2;
    }
    const std::string* mode = options.count("mode") ? &options["mode"] : nullptr;
    int64_t n = store->ResetScores(game, mode, reason, &action, &error);
    if (n < 0) return Failed("reset the scores", error, err);
    return Done("removed " + std::to_string(n) + " scores of " +
                    (mode != nullptr ? "mode " + LogValue(*mode, 64) + " of " : std::string()) + shownGame +
                    " (removal " + std::to_string(action) + ")",
                reason, out);
  }
  if (command == "ban" || command == "unban") {
    bool ban = command == "ban";
    int result = store->SetBanned(game, account, ban, reason, &error);
    if (result < 0) return Failed(command + " the account", error, err);
    if (result == 0) {
      out << shownAccount << " in " << shownGame << (ban ? " was banned already" : " was not banned") << "\n";
      return 0;
    }
    return Done((ban ? "banned " : "lifted the ban of ") + shownAccount + " in " + shownGame, reason, out);
  }
  if (command == "removals") {
    char* end = nullptr;
    long limit = options.count("limit") ? std::strtol(options["limit"].c_str(), &end, 10) : 100;
    if ((end != nullptr && *end != '\0') || limit < 1 || limit > 100000) {
      err << kPrefix << "--limit takes a whole number from 1 to 100000\n";
      return 2;
    }
    std::vector<ModerationAction> actions;
    if (!store->Removals(game, static_cast<int>(limit), &actions, &error)) {
      return Failed("read the removals", error, err);
    }
    out << "id\twhen\taction\tsubject\tscores\treason\trestored\n";
    for (const ModerationAction& a : actions) {
      out << a.id << "\t" << UtcTime(a.at) << "\t" << a.action << "\t" << LogValue(a.subject, 64) << "\t" << a.scores
          << "\t" << LogValue(a.reason, 200) << "\t" << (a.undone != 0 ? UtcTime(a.undone) : "-") << "\n";
    }
    return 0;
  }
  if (command == "restore") {
    char* end = nullptr;
    long long id = std::strtoll(options["id"].c_str(), &end, 10);
    if (*end != '\0' || id < 1) {
      err << kPrefix << "--id takes the number removals shows\n";
      return 2;
    }
    int64_t n = store->Restore(game, id, reason, &error);
    if (n < 0) return Failed("restore the removal", error, err);
    if (n == 0) {
      err << kPrefix << "no removal " << id << " of " << shownGame << " still to restore\n";
      return 1;
    }
    return Done("restored " + std::to_string(n) + " scores of removal " + std::to_string(id) + " in " + shownGame,
                reason, out);
  }
  if (command == "rename") {
    int result = store->RenameAccount(game, account, options["to"], reason, &error);
    if (result < 0) return Failed("rename the account", error, err);
    if (result == 0 || result == 2) {
      err << kPrefix << (result == 0 ? "no " + shownAccount : "the name " + LogValue(options["to"], 64) + " is taken")
          << " in " << shownGame << "\n";
      return 1;
    }
    return Done("renamed " + shownAccount + " to " + LogValue(options["to"], 64) + " in " + shownGame, reason, out);
  }
  // set-password: the password is read from standard input, never from the command line, where
  // other users' process lists and the shell's history would show it.
  std::string password;
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    err << kPrefix << "set-password reads the new password from standard input; it was empty\n";
    return 2;
  }
  std::string salt(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()));
  std::string hash = HashPassword(password, salt, kNewPasswordIterations);
  int result = store->SetPassword(game, account, salt, hash, kNewPasswordIterations, reason, &error);
  if (result < 0) return Failed("set the password", error, err);
  if (result == 0) {
    err << kPrefix << "no " << shownAccount << " in " << shownGame << "\n";
    return 1;
  }
  return Done("set a new password for " + shownAccount + " in " + shownGame, reason, out);
}

}  // namespace hiscore
