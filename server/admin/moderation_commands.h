// The admin commands that moderate a public game's accounts and lists: each acts on the store,
// which records it with its time and reason, and each is logged on standard error.
#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <string>

#include "store/store.h"

namespace hiscore {

using AdminOptions = std::map<std::string, std::string>;

// True when `command` is one of them; *needs then names an option it requires and lacks
// ("--account NAME: ..."), or is empty.
bool IsModerationCommand(const std::string& command, const AdminOptions& options, std::string* needs);

// Runs it; a new password comes from `in`. The exit status, as RunAdmin's.
int RunModerationCommand(const std::string& command, Store* store, AdminOptions& options, std::istream& in,
                         std::ostream& out, std::ostream& err);

}  // namespace hiscore
