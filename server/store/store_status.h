// What became of a store call, in the few kinds its callers act on. A call that answers `kDone`
// did what it says; `kNotFound` and `kConflict` are answers about the data (no such row; the
// data is not as the call needs it), so the database was read and nothing was changed; the last
// two say the database could not be asked, and nothing is known of the data.
#pragma once

#include <string>
#include <utility>

namespace hiscore {

enum class StoreCode {
  kDone,
  kNotFound,      // no such score, account, removal, ...: nothing changed
  kConflict,      // the data stands in the way (a name taken, already so): nothing changed
  kUnavailable,   // the database could not be read or written; a write was not committed
  kPastDeadline,  // the call's deadline passed before the database answered; a write was not committed
};

class StoreStatus {
 public:
  StoreStatus() = default;  // done
  static StoreStatus Done() { return StoreStatus(); }
  static StoreStatus NotFound(std::string why = "") { return StoreStatus(StoreCode::kNotFound, std::move(why)); }
  static StoreStatus Conflict(std::string why = "") { return StoreStatus(StoreCode::kConflict, std::move(why)); }
  static StoreStatus Unavailable(std::string why) { return StoreStatus(StoreCode::kUnavailable, std::move(why)); }
  static StoreStatus PastDeadline(std::string why) { return StoreStatus(StoreCode::kPastDeadline, std::move(why)); }

  StoreCode code() const { return mCode; }
  bool ok() const { return mCode == StoreCode::kDone; }
  bool notFound() const { return mCode == StoreCode::kNotFound; }
  bool conflict() const { return mCode == StoreCode::kConflict; }
  // The database did not answer (unavailable, or past the deadline): the caller knows nothing of
  // the data and may try again later.
  bool failed() const { return mCode == StoreCode::kUnavailable || mCode == StoreCode::kPastDeadline; }
  // Why, for the log; never holds a password. Empty for kDone.
  const std::string& why() const { return mWhy; }

 private:
  StoreStatus(StoreCode code, std::string why) : mCode(code), mWhy(std::move(why)) {}

  StoreCode mCode = StoreCode::kDone;
  std::string mWhy;
};

}  // namespace hiscore
