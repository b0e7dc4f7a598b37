// COPY ... FROM STDIN in the text format: tab between fields, a line end after each row, and a
// backslash before the characters that would otherwise end a field or a row.
#include "postgres_copy_in.h"

#include "postgres_connection.h"

namespace hiscore {
namespace postgres {
namespace {

// Sent in pieces of about this size: few calls, and little held in memory.
const size_t kSendBytes = 256 * 1024;

}  // namespace

CopyIn::CopyIn(PGconn* db, const std::string& sql) : mDb(db) {
  PGresult* started = PQexec(db, sql.c_str());
  mStarted = PQresultStatus(started) == PGRES_COPY_IN;
  mFailed = !mStarted;
  PQclear(started);
}

CopyIn::~CopyIn() {
  if (mStarted && !mFinished) {
    PQputCopyEnd(mDb, "stopped before the end");
    PQclear(PQgetResult(mDb));
    while (PGresult* more = PQgetResult(mDb)) PQclear(more);
  }
}

void CopyIn::Separate() {
  if (mRowStarted) mBuffer += '\t';
  mRowStarted = true;
}

CopyIn& CopyIn::Text(const std::string& utf8) {
  Separate();
  for (char c : utf8) {
    switch (c) {
      case '\\': mBuffer += "\\\\"; break;
      case '\t': mBuffer += "\\t"; break;
      case '\n': mBuffer += "\\n"; break;
      case '\r': mBuffer += "\\r"; break;
      default: mBuffer += c;
    }
  }
  return *this;
}

CopyIn& CopyIn::Number(int64_t n) {
  Separate();
  mBuffer += std::to_string(n);
  return *this;
}

CopyIn& CopyIn::Bytes(const std::string& bytes) {
  Separate();
  // bytea's hex form, \x..., its backslash doubled for the COPY text format.
  mBuffer += "\\\\x" + Hex(bytes);
  return *this;
}

bool CopyIn::EndRow() {
  mBuffer += '\n';
  mRowStarted = false;
  if (mBuffer.size() >= kSendBytes) Send();
  return !mFailed;
}

bool CopyIn::Send() {
  if (mFailed || mBuffer.empty()) return !mFailed;
  mFailed = PQputCopyData(mDb, mBuffer.data(), static_cast<int>(mBuffer.size())) != 1;
  mBuffer.clear();
  return !mFailed;
}

int64_t CopyIn::Finish(std::string* why) {
  if (!mStarted) {
    *why = Trimmed(PQerrorMessage(mDb));
    return -1;
  }
  Send();
  mFinished = true;
  if (PQputCopyEnd(mDb, mFailed ? "not all rows could be sent" : nullptr) != 1) {
    *why = Trimmed(PQerrorMessage(mDb));
    return -1;
  }
  PGresult* result = PQgetResult(mDb);
  bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  int64_t rows = ok ? std::strtoll(PQcmdTuples(result), nullptr, 10) : -1;
  if (!ok) {
    const char* text = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    *why = Trimmed(text != nullptr ? text : PQerrorMessage(mDb));
  }
  PQclear(result);
  while (PGresult* more = PQgetResult(mDb)) PQclear(more);
  return rows;
}

}  // namespace postgres
}  // namespace hiscore
