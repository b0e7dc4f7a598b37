// Moderation from the command line.
#include "admin/moderation_commands.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "admin/shown_text.h"
#include "base/log.h"
#include "base/password_hasher.h"
#include "web/board_page.h"

namespace hiscore {
namespace {

const char kPrefix[] = "hiscore-server admin: ";
// The same count is given to HashPassword and stored with the hash, so the stored iterations
// always match the ones the hash used.
const int kNewPasswordIterations = 200000;
// How far back removals is read to say why a restore found nothing: as far as removals lists.
const int kRemovalsLookedThrough = 100000;

// What one command acts on, read from its options once.
struct Subject {
  // Subject holds references to the caller's store, options and streams. It lives only for the one
  // RunModerationCommand call.
  Subject(Store* st, AdminOptions& o, std::istream& i, std::ostream& ou, std::ostream& e)
      : store(st), options(o), in(i), out(ou), err(e) {}
  Store* store;
  AdminOptions& options;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // RunModerationCommand fills these before the command runs. The shown forms carry the "game "
  // and "account " prefixes that messages embed.
  std::string game, reason, account, shownGame, shownAccount;
};

// Says what was done on standard output, and logs it with the reason.
int Done(const std::string& what, const std::string& reason, std::ostream& out) {
  // The logged line carries the reason, shown through LogValue with 200, while `out` gets only
  // `what`. Returning 0 lets each command end with `return Done(...)`.
  LogLine("admin: " + what + "; reason: " + LogValue(reason, 200));
  out << what << "\n";
  return 0;
}

int Failed(const std::string& what, const StoreStatus& status, std::ostream& err) {
  // Every store failure ends the same way: the store's reason on `err` and status 1.
  err << kPrefix << "cannot " << what << ": " << status.why() << "\n";
  return 1;
}


int RemoveAccount(Subject& s) {
  int64_t removed = 0, action = 0;
  // The store fills `removed` with the count and `action` with the removal's id. That id is the
  // one restore --id takes.
  StoreStatus done = s.store->RemoveAccountScores(s.game, s.account, s.reason, &removed, &action);
  if (!done.ok()) return Failed("remove the account's scores", done, s.err);
  return Done("removed " + std::to_string(removed) + " scores of " + s.shownAccount + " in " + s.shownGame +
                  " (removal " + std::to_string(action) + ")",
              s.reason, s.out);
}

int Reset(Subject& s) {
  // --confirm must equal the game's name exactly, so `reset --game tetris --confirm Tetris` is
  // refused with status 2.
  if (s.options["confirm"] != s.game) {
    s.err << kPrefix << "reset: --confirm must repeat the game's name\n";
    return 2;
  }
  // A null mode resets every mode of the game. The pointer refers into the options map, whose
  // elements stay where they are while the map lives.
  const std::string* mode = s.options.count("mode") ? &s.options["mode"] : nullptr;
  int64_t removed = 0, action = 0;
  StoreStatus done = s.store->ResetScores(s.game, mode, s.reason, &removed, &action);
  if (!done.ok()) return Failed("reset the scores", done, s.err);
  return Done("removed " + std::to_string(removed) + " scores of " +
                  (mode != nullptr ? "mode " + ShownText(*mode) + " of " : std::string()) + s.shownGame +
                  " (removal " + std::to_string(action) + ")",
              s.reason, s.out);
}

int SetBanned(Subject& s, bool ban) {
  StoreStatus done = s.store->SetBanned(s.game, s.account, ban, s.reason);
  // A conflict means the account is already in the requested state. It is reported on `out` with
  // status 0 and is not logged, because nothing changed.
  if (done.conflict()) {
    s.out << s.shownAccount << " in " << s.shownGame << (ban ? " was banned already" : " was not banned") << "\n";
    return 0;
  }
  if (!done.ok()) return Failed(std::string(ban ? "ban" : "unban") + " the account", done, s.err);
  return Done((ban ? "banned " : "lifted the ban of ") + s.shownAccount + " in " + s.shownGame, s.reason, s.out);
}

int Ban(Subject& s) { return SetBanned(s, true); }
int Unban(Subject& s) { return SetBanned(s, false); }

int Removals(Subject& s) {
  char* end = nullptr;
  // The default limit is 100. `end` stays null when --limit is absent, so the trailing-text test
  // is skipped. "10x" fails that test; an empty value parses as 0 and fails `limit < 1`; a huge
  // value is clamped by strtol and fails `limit > 100000`.
  long limit = s.options.count("limit") ? std::strtol(s.options["limit"].c_str(), &end, 10) : 100;
  if ((end != nullptr && *end != '\0') || limit < 1 || limit > 100000) {
    s.err << kPrefix << "--limit takes a whole number from 1 to 100000\n";
    return 2;
  }
  std::vector<ModerationAction> actions;
  StoreStatus read = s.store->Removals(s.game, static_cast<int>(limit), &actions);
  if (!read.ok()) return Failed("read the removals", read, s.err);
  s.out << "id\twhen\taction\tsubject\tscores\treason\trestored\n";
  for (const ModerationAction& a : actions) {
    s.out << a.id << "\t" << UtcTime(a.at) << "\t" << a.action << "\t" << ShownText(a.subject) << "\t" << a.scores
          << "\t" << ShownText(a.reason, 200) << "\t" << (a.undone != 0 ? UtcTime(a.undone) : "-") << "\n";
  }
  return 0;
}

// Why removal `id` gave nothing back, in the words removals uses. Its ids are the numbers of
// the game's moderation record, which bans, renames, restores and other games' actions share:
// the numbers removals skips are no removals of this game.
std::string NothingToRestore(Subject& s, int64_t id) {
  std::vector<ModerationAction> actions;
  // If this read fails, `actions` holds nothing, so the loop finds no match and the reply falls to
  // "still to restore".
  StoreStatus read = s.store->Removals(s.game, kRemovalsLookedThrough, &actions);
  for (const ModerationAction& a : actions) {
    if (a.id != id) continue;
    std::string removal = "removal " + std::to_string(id) + " of " + s.shownGame;
    // The checks run in order: a removal that took no scores, then one already restored, then one
    // whose scores are gone some other way.
    if (a.scores == 0) return removal + " took no scores: nothing to restore";
    if (a.undone != 0) return removal + " was restored at " + UtcTime(a.undone);
    return removal + " has no scores left to restore";
  }
  std::string none = "no removal " + std::to_string(id) + " of " + s.shownGame;
  if (!read.ok()) return none + " still to restore";
  return none + ": removals lists the game's removals by id, and skips the numbers of other actions (bans, renames, "
         "restores) and of other games";
}

int Restore(Subject& s) {
  char* end = nullptr;
  // Presence of --id is ensured by the table. The value must be a whole positive number with
  // nothing after it, so "" (parsed as 0) and "12a" both give status 2.
  long long id = std::strtoll(s.options["id"].c_str(), &end, 10);
  if (*end != '\0' || id < 1) {
    s.err << kPrefix << "--id takes the number removals shows\n";
    return 2;
  }
  int64_t restored = 0;
  StoreStatus done = s.store->Restore(s.game, id, s.reason, &restored);
  // Not found is explained through NothingToRestore, using the removals listing, and gives status
  // 1.
  if (done.notFound()) {
    s.err << kPrefix << NothingToRestore(s, id) << "\n";
    return 1;
  }
  if (!done.ok()) return Failed("restore the removal", done, s.err);
  return Done("restored " + std::to_string(restored) + " scores of removal " + std::to_string(id) + " in " +
                  s.shownGame,
              s.reason, s.out);
}

int Rename(Subject& s) {
  StoreStatus done = s.store->RenameAccount(s.game, s.account, s.options["to"], s.reason);
  // notFound means the account does not exist, and conflict means the new name belongs to another
  // account. Both give status 1 with their own message.
  if (done.notFound() || done.conflict()) {
    s.err << kPrefix
          << (done.notFound() ? "no " + s.shownAccount : "the name " + ShownText(s.options["to"]) + " is taken")
          << " in " << s.shownGame << "\n";
    return 1;
  }
  if (!done.ok()) return Failed("rename the account", done, s.err);
  return Done("renamed " + s.shownAccount + " to " + ShownText(s.options["to"]) + " in " + s.shownGame, s.reason,
              s.out);
}

// The password is read from standard input, never from the command line, where other users'
// process lists and the shell's history would show it.
int SetPassword(Subject& s) {
  std::string password;
  // Only the first line of standard input is read. A trailing '\r' is dropped so CRLF input does
  // not become part of the password.
  std::getline(s.in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    s.err << kPrefix << "set-password reads the new password from standard input; it was empty\n";
    return 2;
  }
  // The salt is 16 bytes from OpenSSL's RAND_bytes. It is stored with the hash and the iteration
  // count.
  std::string salt(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()));
  std::string hash = HashPassword(password, salt, kNewPasswordIterations);
  StoreStatus done = s.store->SetPassword(s.game, s.account, salt, hash, kNewPasswordIterations, s.reason);
  if (done.notFound()) {
    s.err << kPrefix << "no " << s.shownAccount << " in " << s.shownGame << "\n";
    return 1;
  }
  if (!done.ok()) return Failed("set the password", done, s.err);
  return Done("set a new password for " + s.shownAccount + " in " + s.shownGame, s.reason, s.out);
}

// Each required `option` is checked by IsModerationCommand before `run` is called.
struct Command {
  const char* name;
  const char* option;  // an option it requires, beside --db and --game; null: none
  const char* needs;   // what that option is
  int (*run)(Subject& s);
};

const Command kCommands[] = {
    {"remove-account", "account", "--account NAME: the account whose scores to remove", RemoveAccount},
    {"ban", "account", "--account NAME: the account to ban", Ban},
    {"unban", "account", "--account NAME: the account to let back", Unban},
    {"removals", nullptr, nullptr, Removals},
    {"restore", "id", "--id N: the removal to undo, as removals lists it", Restore},
    {"reset", "confirm", "--confirm GAME: the game's name again, to confirm removing its scores", Reset},
    {"rename", "to", "--to NEW: the account's new name", Rename},
    {"set-password", "account", "--account NAME: the account whose password to set", SetPassword},
};

const Command* Find(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

}  // namespace

// This returns true for every name in kCommands, even when an option is missing; `needs` is left
// empty only when everything required is given. For rename, a missing --account is reported before
// the table's --to.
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
  const Command* c = Find(command);
  // An unknown name gives status 2, the usage error.
  if (c == nullptr) return 2;
  Subject s(store, options, in, out, err);
  s.game = options["game"];
  // The reason defaults to "by an administrator", so every logged action carries a reason.
  s.reason = options.count("reason") ? options["reason"] : "by an administrator";
  s.account = options.count("account") ? options["account"] : "";
  s.shownGame = "game " + ShownText(s.game);
  s.shownAccount = "account " + ShownText(s.account);

  // A name a rename keeps for the account it was is not an account: an action on it would find
  // nothing, or ban a name nobody submits under. The moderator is told the account's name now.
  if (!s.account.empty()) {
    AccountRecord found;
    StoreStatus read = store->Account(s.game, s.account, &found);
    // Only a read failure stops the command here. An account that is not found falls through, and
    // the command itself reports it.
    if (read.failed()) return Failed("read the account", read, err);
    // A found name that differs from the one given means --account named an old name kept since a
    // rename. The command is refused with status 1 and the current name is suggested.
    if (read.ok() && found.name != s.account) {
      err << kPrefix << ShownText(s.account) << " in " << s.shownGame << " is the old name of account "
          << ShownText(found.name) << ", kept for it since a rename: give --account " << ShownText(found.name)
          << "\n";
      return 1;
    }
  }
  return c->run(s);
}

}  // namespace hiscore
