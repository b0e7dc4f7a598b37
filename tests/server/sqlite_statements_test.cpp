// Statements kept between calls must behave as freshly prepared ones: given back reset (a row
// left half read would pin the log), never shared by two users at once, never handed to another
// connection that happens to open at the same address.
#include "store/sqlite_statements.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace hiscore {
namespace {

class SqliteStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char made[] = "/tmp/twxtra-statements-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    folder = made;
    path = folder + "/kept.db";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  sqlite3* Open() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    return db;
  }
  static void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }
  std::string folder, path;
};

const char kAll[] = "SELECT n FROM t ORDER BY n";

TEST_F(SqliteStatementsTest, AStatementLeftHalfReadHoldsNoReadTransaction) {
  sqlite3* reader = Open();
  sqlite3* writer = Open();
  Exec(writer, "PRAGMA journal_mode=WAL; CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  {
    Statement all(reader, kAll);
    ASSERT_EQ(all.Step(), SQLITE_ROW);  // and left there
  }
  Exec(writer, "INSERT INTO t VALUES (4)");
  // A read transaction still open on the reader would keep the log from being emptied.
  int logged = -1, moved = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &moved), SQLITE_OK);
  // Taken again, it starts from the first row, with no binding left from before.
  Statement again(reader, kAll);
  ASSERT_EQ(again.Step(), SQLITE_ROW);
  EXPECT_EQ(again.Integer(0), 1);
  CloseConnection(reader);
  CloseConnection(writer);
}

TEST_F(SqliteStatementsTest, TwoUsersOfOneTextEachHaveTheirOwn) {
  sqlite3* db = Open();
  Exec(db, "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2);");
  Statement outer(db, kAll);
  ASSERT_EQ(outer.Step(), SQLITE_ROW);
  {
    Statement inner(db, kAll);
    ASSERT_EQ(inner.Step(), SQLITE_ROW);
    EXPECT_EQ(inner.Integer(0), 1);
  }
  ASSERT_EQ(outer.Step(), SQLITE_ROW);
  EXPECT_EQ(outer.Integer(0), 2);  // not moved by the inner one
  {
    Statement bound(db, "SELECT ?");
    bound.Bind(1, int64_t{7});
    ASSERT_EQ(bound.Step(), SQLITE_ROW);
  }
  Statement unbound(db, "SELECT ?");
  ASSERT_EQ(unbound.Step(), SQLITE_ROW);
  EXPECT_EQ(unbound.Text(0), "");  // the 7 bound before is cleared
}

TEST_F(SqliteStatementsTest, AClosedConnectionsStatementsGoWithIt) {
  for (int round = 0; round < 20; ++round) {
    // Another file each round: a statement of an earlier connection, had it survived its
    // close, would read the wrong file or crash.
    std::string file = folder + "/" + std::to_string(round) + ".db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    Exec(db, ("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (" + std::to_string(round) + ");").c_str());
    {
      Statement all(db, kAll);
      ASSERT_EQ(all.Step(), SQLITE_ROW);
      EXPECT_EQ(all.Integer(0), round);
    }
    CloseConnection(db);
  }
}

}  // namespace
}  // namespace hiscore
