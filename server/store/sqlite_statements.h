// Prepared SQLite statements kept per connection, for the next call with the same text.
// Preparing one (parsing and planning it) costs more than running most of the service's own: a
// score's insert, its removal check, a rank's count. The writer prepares those under the lock
// every other score waits on, so each prepare saved shortens every submission's wait.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace hiscore {

// A prepared statement for one use, taken from the connection's kept statements (or prepared),
// given back reset and cleared when it goes out of scope. A statement is never given back
// unreset: one left stepped would hold a read transaction open and keep the log from being
// checkpointed.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, const std::string& text);
  Statement& BindBlob(int i, const std::string& bytes);
  Statement& Bind(int i, int64_t n);
  int Step();
  std::string Text(int column);
  std::string Blob(int column);
  int64_t Integer(int column);

 private:
  sqlite3* mDb;
  sqlite3_stmt* mStatement = nullptr;
};

// Finalises the statements kept for `db`, then closes it. Every connection whose statements
// were used through Statement closes here: one closed otherwise would leave them behind, and a
// connection opened later at the same address would be handed statements of the old one.
void CloseConnection(sqlite3* db);

}  // namespace hiscore
