// Opening the SQLite store's connections, and reading their failures.
#include "sqlite_connection.h"

#include <utility>

#include "base/windows1252.h"
#include "call_deadline.h"
#include "sqlite_statements.h"

namespace hiscore {
namespace {

void FoldWindows1252(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) return;  // NULL
  const char* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  std::string folded = FoldWindows1252Case(std::string(bytes, static_cast<size_t>(sqlite3_value_bytes(values[0]))));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string ErrorText(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (" + std::to_string(sqlite3_extended_errcode(db)) + ")";
}

sqlite3* OpenConnection(const std::string& path, int flags, int busyMilliseconds, std::string* why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : "out of memory";
    CloseConnection(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_create_function(db, "fold_windows1252", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, FoldWindows1252,
                          nullptr, nullptr);
  sqlite3_busy_timeout(db, busyMilliseconds);
  // A statement still running at its call's deadline (a list over a huge table, say) is
  // interrupted: its request has been answered already, and the connection is wanted.
  sqlite3_progress_handler(
      db, 1000, [](void*) { return StoreClock::now() >= CallDeadline() ? 1 : 0; }, nullptr);
  return db;
}

bool Exec(sqlite3* db, const char* sql, std::string* why) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  *why = error ? error : ErrorText(db);
  sqlite3_free(error);
  return false;
}

StoreStatus Failure(sqlite3* db, std::string why) {
  int code = sqlite3_extended_errcode(db) & 0xff;
  // The progress handler interrupts only at the deadline; a lock wait ends at its own timeout,
  // which may fall past the deadline.
  bool late = code == SQLITE_INTERRUPT || (code == SQLITE_BUSY && StoreClock::now() >= CallDeadline());
  return late ? StoreStatus::PastDeadline(std::move(why)) : StoreStatus::Unavailable(std::move(why));
}

StoreStatus LastFailure(sqlite3* db) { return Failure(db, ErrorText(db)); }

}  // namespace hiscore
