// The PostgreSQL store's connections: connecting with every session setting; running a statement
// within the call's deadline; reading its result; the connections kept between calls.
#include "postgres_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "call_deadline.h"
#include "base/latin1.h"

namespace hiscore {
namespace postgres {

const char kScoreColumns[] = "name, account, score, data, version, guid, created, type";

namespace {

// The server encodings that hold every character of ISO-8859-1, the texts games send. (With
// SQL_ASCII the server converts nothing, so the UTF-8 bytes come back as they went in.)
const char* const kEncodings[] = {"UTF8", "LATIN1", "SQL_ASCII"};

}  // namespace

std::string ToUtf8(const std::string& bytes) { return Latin1ToUtf8(bytes); }
std::string FromUtf8(const char* text) { return Utf8ToLatin1(text); }

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string Unhex(const char* hex) {
  std::string bytes;
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (; hex[0] != 0 && hex[1] != 0; hex += 2) bytes += static_cast<char>(value(hex[0]) * 16 + value(hex[1]));
  return bytes;
}

std::string Number(int64_t n) { return std::to_string(n); }

// The shard a connection counts its list versions in: its server process's, so that
// connections of every service process mostly count in rows of their own.
const int kVersionShards = 64;
int VersionShard(PGconn* db) { return PQbackendPID(db) % kVersionShards; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

namespace {

// Set when the server says the statement under way on this thread committed without the
// confirmation of a synchronous standby it waits for (its wait was cancelled): with synchronous
// replication, such a commit is on one server only and is not answered as stored.
thread_local bool tUnconfirmedCommit = false;

void NoticeReceived(void*, const PGresult* notice) {
  const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (text != nullptr && std::strstr(text, "wait for synchronous replication") != nullptr) tUnconfirmedCommit = true;
}

}  // namespace

// Connecting. Every session setting is a connection option, so that a connection made again
// after a restart or a failover has them all: the client encoding above all, without which the
// texts of a database in another encoding are read and written wrongly. Options the operator's
// string gives come after the defaults and win, except the encoding, which is always ours.
PGconn* Connect(const std::string& conninfo, const StoreTimeouts& t, std::string* why) {
  std::string connectTimeout = Number(t.connectSeconds < 2 ? 2 : t.connectSeconds);
  // The server's own limit comes a little after the call's deadline, so the call always gives up
  // first: a commit whose wait for a standby the server cut short would otherwise come back as
  // done, and a score held on one server only be answered as stored.
  std::string options = "-c statement_timeout=" + Number((int64_t{t.statementSeconds} + 2) * 1000);
  std::string idle = Number(t.keepaliveIdleSeconds);
  const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "options", "dbname", "client_encoding", nullptr};
  const char* values[] = {connectTimeout.c_str(), "1", idle.c_str(), "10", "3", options.c_str(), conninfo.c_str(),
                          "UTF8", nullptr};
  PGconn* db = PQconnectdbParams(keywords, values, 1);
  if (db == nullptr || PQstatus(db) != CONNECTION_OK) {
    // libpq's connection errors name hosts and users, never the password.
    *why = db ? Trimmed(PQerrorMessage(db)) : "out of memory";
    PQfinish(db);
    return nullptr;
  }
  const char* client = PQparameterStatus(db, "client_encoding");
  const char* server = PQparameterStatus(db, "server_encoding");
  bool known = false;
  for (const char* e : kEncodings) known = known || (server != nullptr && std::strcmp(server, e) == 0);
  if (client == nullptr || std::strcmp(client, "UTF8") != 0) {
    *why = std::string("the connection's client encoding is ") + (client ? client : "unknown") + ", not UTF8";
  } else if (!known) {
    *why = std::string("the database's encoding, ") + (server ? server : "unknown") +
           ", cannot hold every name a game sends: make it with ENCODING 'UTF8'";
  } else {
    // Waits are bounded by the call's deadline (Execute), which needs a socket that never blocks.
    PQsetnonblocking(db, 1);
    // The server's notices ("relation already exists, skipping") are not for the service's log;
    // one says a commit was not confirmed by a standby.
    PQsetNoticeReceiver(db, &NoticeReceived, nullptr);
    return db;
  }
  PQfinish(db);
  return nullptr;
}

namespace {

// Prepared statements: the names each open connection has prepared. A connection made again
// (after a restart, a failover) starts with none, and prepares each statement on its first use.
std::mutex gPreparedMutex;
std::unordered_map<const PGconn*, std::unordered_set<std::string>> gPrepared;

bool IsPrepared(const PGconn* db, const char* name) {
  std::lock_guard<std::mutex> lock(gPreparedMutex);
  auto found = gPrepared.find(db);
  return found != gPrepared.end() && found->second.count(name) > 0;
}

void MarkPrepared(const PGconn* db, const char* name) {
  std::lock_guard<std::mutex> lock(gPreparedMutex);
  gPrepared[db].insert(name);
}

}  // namespace

// Closes a connection, forgetting what it prepared before its address can be had by another.
void Close(PGconn* db) {
  {
    std::lock_guard<std::mutex> lock(gPreparedMutex);
    gPrepared.erase(db);
  }
  PQfinish(db);
}

namespace {

// Running a statement. Waits for the socket until the call's deadline; false when it passed.
bool WaitFor(PGconn* db, short events, StoreClock::time_point deadline) {
  int timeout = -1;
  if (deadline != StoreClock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - StoreClock::now()).count();
    if (left <= 0) return false;
    timeout = static_cast<int>(left);
  }
  pollfd p{PQsocket(db), events, 0};
  int n;
  do {
    n = poll(&p, 1, timeout);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

// Reads the result of the statement just sent, waiting no longer than the call's deadline (a
// stalled server, a lock held elsewhere). Null when there is none: the connection failed, or,
// with *stalled set, the deadline passed and the connection must be dropped.
PGresult* Await(PGconn* db, bool* stalled) {
  StoreClock::time_point deadline = CallDeadline();
  for (;;) {
    int flushed = PQflush(db);
    if (flushed == 0) break;
    if (flushed < 0) return nullptr;
    if (!WaitFor(db, POLLOUT | POLLIN, deadline)) {
      *stalled = true;
      return nullptr;
    }
    if (!PQconsumeInput(db)) return nullptr;
  }
  PGresult* first = nullptr;
  for (;;) {
    while (PQisBusy(db)) {
      if (!WaitFor(db, POLLIN, deadline)) {
        *stalled = true;
        PQclear(first);
        return nullptr;
      }
      if (!PQconsumeInput(db)) {
        PQclear(first);
        return nullptr;
      }
    }
    PGresult* r = PQgetResult(db);
    if (r == nullptr) break;
    if (first == nullptr) {
      first = r;
    } else {
      PQclear(r);
    }
  }
  return first;
}

// Sends one statement and reads its result within the call's deadline (Await). With a `name`,
// the statement is prepared under it on the connection's first use and run prepared from then
// on, so the server parses and plans it once per connection.
PGresult* Execute(PGconn* db, const char* sql, const std::vector<std::string>& params, bool* stalled,
                  const char* name = nullptr) {
  *stalled = false;
  tUnconfirmedCommit = false;
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  int n = static_cast<int>(values.size());
  if (name == nullptr) {
    if (!PQsendQueryParams(db, sql, n, nullptr, values.data(), nullptr, nullptr, 0)) return nullptr;
    return Await(db, stalled);
  }
  if (!IsPrepared(db, name)) {
    if (!PQsendPrepare(db, name, sql, n, nullptr)) return nullptr;
    PGresult* prepared = Await(db, stalled);
    if (prepared == nullptr || PQresultStatus(prepared) != PGRES_COMMAND_OK) return prepared;
    PQclear(prepared);
    MarkPrepared(db, name);
  }
  if (!PQsendQueryPrepared(db, name, n, values.data(), nullptr, nullptr, 0)) return nullptr;
  return Await(db, stalled);
}

}  // namespace

Result::Result(Connection& c, const char* sql, const std::vector<std::string>& params, const char* name)
    : mDb(c.db()) {
  bool stalled = false;
  mResult = Execute(mDb, sql, params, &stalled, name);
  mUnconfirmed = tUnconfirmedCommit;
  if (stalled) {
    c.Stalled();
    mStalled = true;
  }
}

Result::Result(PGconn* db, const char* sql, const std::vector<std::string>& params) : mDb(db) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  mResult = PQexecParams(db, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

std::string Result::Error() const {
  if (mStalled) return "the database did not answer in time";
  if (mUnconfirmed) return "the commit was not confirmed by a synchronous standby";
  const char* state = PQresultErrorField(mResult, PG_DIAG_SQLSTATE);
  const char* text = PQresultErrorField(mResult, PG_DIAG_MESSAGE_PRIMARY);
  std::string why = Trimmed(text ? text : PQerrorMessage(mDb));
  if (why.empty()) why = "the connection failed";
  return why + " (" + (state ? state : "no connection") + ")";
}

StoreStatus Result::Failure() const {
  return mStalled ? StoreStatus::PastDeadline(Error()) : StoreStatus::Unavailable(Error());
}

StoredScore Result::Score(int row) const {
  StoredScore s;
  s.name = Text(row, 0);
  s.account = Text(row, 1);
  s.score = static_cast<int32_t>(Integer(row, 2));
  s.data = Text(row, 3);
  s.version = Text(row, 4);
  s.guid = Text(row, 5);
  s.created = Integer(row, 6);
  s.type = Text(row, 7);
  return s;
}

ConnectionPool::ConnectionPool(std::string conninfo, const StoreTimeouts& timeouts, size_t maxConnections,
                               std::function<void()> broke)
    : mConninfo(std::move(conninfo)), mTimeouts(timeouts), mMaxConnections(maxConnections), mBroke(std::move(broke)) {}

ConnectionPool::~ConnectionPool() {
  for (PGconn* db : mIdle) Close(db);
}

PGconn* ConnectionPool::Lease(bool fresh, bool* reused, StoreStatus* failure) {
  *reused = false;
  std::unique_lock<std::mutex> lock(mMutex);
  auto free = [this] { return !mIdle.empty() || mOpen < mMaxConnections; };
  StoreClock::time_point deadline = CallDeadline();
  if (deadline == StoreClock::time_point::max()) {
    mReturned.wait(lock, free);
  } else if (!mReturned.wait_until(lock, deadline, free)) {
    *failure = StoreStatus::PastDeadline("no database connection came free in time");
    return nullptr;
  }
  if (!mIdle.empty() && (!fresh || mOpen >= mMaxConnections)) {
    PGconn* db = mIdle.back();
    mIdle.pop_back();
    if (!fresh) {
      *reused = true;
      return db;
    }
    // A new one is wanted and none may be added: this idle one makes room.
    Close(db);
    --mOpen;
  }
  ++mOpen;
  lock.unlock();
  std::string why;
  PGconn* db = Connect(mConninfo, mTimeouts, &why);
  if (db == nullptr) {
    *failure = StoreStatus::Unavailable(why);
    std::lock_guard<std::mutex> relock(mMutex);
    --mOpen;
    mReturned.notify_one();
  }
  return db;
}

void ConnectionPool::Return(PGconn* db, bool broken) {
  std::vector<PGconn*> closing;
  if (!broken && PQtransactionStatus(db) != PQTRANS_IDLE) {
    // Left inside a transaction by a failed statement: rolled back first.
    bool stalled = false;
    PQclear(Execute(db, "ROLLBACK", {}, &stalled));
    broken = stalled || PQstatus(db) != CONNECTION_OK || PQtransactionStatus(db) != PQTRANS_IDLE;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (broken) {
      mBroke();
      closing.push_back(db);
      // The idle ones date from before whatever broke this one (a restart, a failover).
      closing.insert(closing.end(), mIdle.begin(), mIdle.end());
      mIdle.clear();
      mOpen -= closing.size();
      mReturned.notify_all();
    } else {
      mIdle.push_back(db);
      mReturned.notify_one();
    }
  }
  for (PGconn* c : closing) Close(c);
}

void ConnectionPool::DropIdle() {
  std::vector<PGconn*> closing;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    closing.swap(mIdle);
    mOpen -= closing.size();
    mReturned.notify_all();
  }
  for (PGconn* c : closing) Close(c);
}

}  // namespace postgres
}  // namespace hiscore
