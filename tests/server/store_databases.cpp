// The store tests' databases.
#include "store_databases.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "postgres_cluster.h"

namespace hiscore {
namespace test {

std::string Guid(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

StoredScore Score(int guid, int32_t score, const std::string& name, int64_t created) {
  StoredScore s;
  s.guid = Guid(guid);
  s.score = score;
  s.name = name;
  s.data = "level=3";
  s.version = "1.0";
  s.created = created;
  return s;
}

bool Exec(const std::string& where, const std::string& sql) {
  if (Store::IsPostgres(where)) {
    PGconn* db = PQconnectdb(where.c_str());
    PGresult* r = PQexec(db, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    PQfinish(db);
    return ok;
  }
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(where.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

int64_t Number(const std::string& where, const std::string& sql) {
  int64_t n = -1;
  if (Store::IsPostgres(where)) {
    PGconn* db = PQconnectdb(where.c_str());
    PGresult* r = PQexec(db, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) n = std::atoll(PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(db);
    return n;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_open(where.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW) {
    n = sqlite3_column_int64(q, 0);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return n;
}

void StoreDatabaseTest::SetUp() {
  std::string why;
  if (std::string(GetParam()) == "postgresql") {
    PostgresCluster* cluster = SharedPostgres(&why);
    if (cluster == nullptr) GTEST_SKIP() << why;
    where = cluster->NewDatabase(&why);
    ASSERT_FALSE(where.empty()) << why;
  } else {
    char made[] = "/tmp/twxtra-store-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    folder = made;
    where = folder + "/scores.db";
  }
}

void StoreDatabaseTest::TearDown() {
  if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
}

}  // namespace test
}  // namespace hiscore
