// The kept statements: one process-wide table by connection, each connection's idle statements
// in the order given back. A connection is used by one thread at a time, but the table is shared
// by all of them, hence the lock; it is held only to look up and to hand over.
#include "sqlite_statements.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace hiscore {
namespace {

// More idle statements than this per connection are finalised: texts made for one use (an
// export's page, a moderation step) would otherwise pile up.
const size_t kKeptPerConnection = 64;

class StatementCache {
 public:
  static StatementCache& Process() {
    static StatementCache* cache = new StatementCache();  // used until the last connection closes
    return *cache;
  }

  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto found = mIdle.find(db);
      if (found != mIdle.end()) {
        std::vector<sqlite3_stmt*>& idle = found->second;
        for (size_t i = idle.size(); i-- > 0;) {
          if (std::strcmp(sqlite3_sql(idle[i]), sql) == 0) {
            sqlite3_stmt* statement = idle[i];
            idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
            return statement;
          }
        }
      }
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return statement;
  }

  void GiveBack(sqlite3* db, sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    sqlite3_stmt* dropped = nullptr;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      std::vector<sqlite3_stmt*>& idle = mIdle[db];
      if (idle.size() == kKeptPerConnection) {
        dropped = idle.front();
        idle.erase(idle.begin());
      }
      idle.push_back(statement);
    }
    sqlite3_finalize(dropped);
  }

  void Forget(sqlite3* db) {
    std::vector<sqlite3_stmt*> idle;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto found = mIdle.find(db);
      if (found == mIdle.end()) return;
      idle.swap(found->second);
      mIdle.erase(found);
    }
    for (sqlite3_stmt* statement : idle) sqlite3_finalize(statement);
  }

 private:
  std::mutex mMutex;
  std::unordered_map<sqlite3*, std::vector<sqlite3_stmt*>> mIdle;
};

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) : mDb(db), mStatement(StatementCache::Process().Take(db, sql)) {}

Statement::~Statement() {
  if (mStatement != nullptr) StatementCache::Process().GiveBack(mDb, mStatement);
}

Statement& Statement::Bind(int i, const std::string& text) {
  sqlite3_bind_text(mStatement, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int i, const std::string& bytes) {
  sqlite3_bind_blob(mStatement, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::Bind(int i, int64_t n) {
  sqlite3_bind_int64(mStatement, i, n);
  return *this;
}

int Statement::Step() { return mStatement ? sqlite3_step(mStatement) : SQLITE_ERROR; }

std::string Statement::Text(int column) {
  const unsigned char* text = sqlite3_column_text(mStatement, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(mStatement, column)))
              : "";
}

std::string Statement::Blob(int column) {
  const void* bytes = sqlite3_column_blob(mStatement, column);
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(mStatement, column)))
               : "";
}

int64_t Statement::Integer(int column) { return sqlite3_column_int64(mStatement, column); }

void CloseConnection(sqlite3* db) {
  if (db == nullptr) return;
  StatementCache::Process().Forget(db);
  sqlite3_close(db);
}

}  // namespace hiscore
