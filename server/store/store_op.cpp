// The store calls' names, as the metrics give them.
#include "store_op.h"

#include <cstddef>

namespace hiscore {

// The enum's value indexes the table directly, so kAddScore (0) gives "add_score" and kCheckWrite
// (15) gives "check_write".
const char* StoreOpName(StoreOp op) {
  static const char* const kNames[] = {"add_score", "list",        "count",  "modes",       "mode_sizes",
                                       "rank_of",   "place_of",    "account", "add_account", "banned",
                                       "limit_event", "schema_version", "moderation", "export", "list_version",
                                       "check_write"};
  // The build fails if an operation is added to StoreOp, or a name is added here, without the
  // other, since that would shift every later name.
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(StoreOp::kCount_), "a name per operation");
  return kNames[static_cast<size_t>(op)];
}

}  // namespace hiscore
