// Rows sent to PostgreSQL with COPY ... FROM STDIN in its text format: far fewer round trips and
// far less parsing than INSERTs, for the moves of whole tables (the copy from SQLite).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

namespace hiscore {
namespace postgres {

class CopyIn {
 public:
  // Starts `sql`, a COPY ... FROM STDIN, on `db` (a connection in blocking mode). A COPY the
  // server refused fails at Finish, with the server's reason.
  CopyIn(PGconn* db, const std::string& sql);
  ~CopyIn();  // a COPY not finished is ended as failed, so nothing of it is kept
  CopyIn(const CopyIn&) = delete;
  CopyIn& operator=(const CopyIn&) = delete;

  // The fields of a row, in the COPY's column order: a text already in UTF-8, a number, bytes
  // for a bytea column. EndRow ends the row.
  CopyIn& Text(const std::string& utf8);
  CopyIn& Number(int64_t n);
  CopyIn& Bytes(const std::string& bytes);
  // False once sending has failed (Finish then says why).
  bool EndRow();
  // Sends the rest and ends the COPY: the rows it took, or -1 with *why.
  int64_t Finish(std::string* why);

 private:
  void Separate();
  bool Send();

  PGconn* mDb;
  bool mStarted = false;
  bool mFailed = false;
  bool mFinished = false;
  bool mRowStarted = false;
  std::string mBuffer;
};

}  // namespace postgres
}  // namespace hiscore
