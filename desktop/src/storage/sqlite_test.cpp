// The SQLite layer: bound texts stay texts, transactions roll back unless committed, rows read
// into typed values or name the first column that does not fit.
#include "storage/sqlite.hpp"

#include <gtest/gtest.h>

#include "storage/columns.hpp"

namespace quillet::storage::sql {
namespace {

// Exercises the wrapper against private in-memory databases, a new one for each call of this
// helper, so tests share no tables. The tests follow the usual path of prepare, bind, step and
// read, then turn to the transaction guard and to read_row, which checks a row's column types and
// ranges. Error texts are compared in full, because callers receive nothing but the string.
Connection memory() {
  auto connection = Connection::open(":memory:");
  EXPECT_TRUE(connection) << connection.error();
  return std::move(*connection);
}

TEST(Sqlite, BoundTextsAreDataNeverSql) {
  auto db = memory();
  // The column has no declared type, so SQLite converts nothing on insert and typeof(v) shows what
  // was really bound.
  ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
  auto insert = db.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert);
  // The third value needs its explicit length of 3; built from the pointer alone the view would
  // end after "a".
  for (std::string_view value : {std::string_view("'); DROP TABLE t; --"), std::string_view(""),
                                 std::string_view("a\0b", 3)}) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert->reset();
    ASSERT_TRUE(insert->bind(1, value));
    ASSERT_TRUE(insert->run());
  }
  auto select = db.prepare("SELECT v, typeof(v) FROM t ORDER BY rowid");
  ASSERT_TRUE(select);
  std::vector<std::string> values;
  while (*select->step()) {
    EXPECT_EQ(select->column_text(1), "text");
    values.push_back(select->column_text(0));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"'); DROP TABLE t; --", "", std::string("a\0b", 3)}));
}

// The missing table is found while compiling, the NOT NULL violation only when the statement runs,
// so the two errors come from prepare() and run().
TEST(Sqlite, ErrorsCarryTheLibraryText) {
  auto db = memory();
  auto bad = db.prepare("SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: missing");
  ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER NOT NULL)"));
  auto insert = db.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert->bind_null(1));
  auto run = insert->run();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "NOT NULL constraint failed: t.v");
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  auto db = memory();
  ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
  {
    auto transaction = Transaction::begin_immediate(db);
    ASSERT_TRUE(transaction);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_FALSE(db.in_transaction());
  // The count is 0 because leaving the block destroyed the guard without a commit.
  EXPECT_EQ(db.query_int64("SELECT count(*) FROM t")->value(), 0);
  {
    auto transaction = Transaction::begin_immediate(db);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(transaction->commit());
    // After a commit the guard has let go, so its destructor must not try to roll back.
    EXPECT_FALSE(transaction->active());
  }
  EXPECT_EQ(db.query_int64("SELECT v FROM t")->value(), 2);
  // A second BEGIN inside an open transaction is an error, not a silent nesting.
  auto outer = Transaction::begin_immediate(db);
  ASSERT_TRUE(outer);
  // The failed begin yields no guard, so the outer transaction stays open until outer is
  // destroyed, ahead of db, which was declared first.
  EXPECT_FALSE(Transaction::begin_immediate(db));
}

// The last argument starts the read at column 1, which passes over 'skipped'. The string_view
// member borrows from the current row, so select must not be stepped before the comparison.
TEST(Sqlite, RowsReadIntoTypedValuesFromAnyColumn) {
  auto db = memory();
  auto select = db.prepare("SELECT 'skipped', 'page', 'title', 42, 7");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  auto row = read_row<std::string, std::string_view, std::int64_t, std::uint32_t>(
      *select, {"page_id", "title", "revision", "schema_version"}, 1);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(*row, std::make_tuple(std::string("page"), std::string_view("title"), std::int64_t{42}, std::uint32_t{7}));
}

TEST(Sqlite, ARowReadNamesTheFirstColumnThatDoesNotFit) {
  auto db = memory();
  // The third column is read as uint32, whose largest value is 4294967295: 4294967296 is one too
  // many and -1 one too few. In the last case columns 1 and 2 are both unfit, and the error names
  // index 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT 1, 'b', 3", "Invalid column type Integer at index: 0, name: a"},
      {"SELECT 'a', x'00', NULL", "Invalid column type Blob at index: 1, name: b"},
      {"SELECT 'a', 'b', 2.5", "Invalid column type Real at index: 2, name: c"},
      {"SELECT 'a', 'b', -1", "Integer -1 out of range at index 2"},
      {"SELECT 'a', 'b', 4294967296", "Integer 4294967296 out of range at index 2"},
      {"SELECT 'a', NULL, 'c'", "Invalid column type Null at index: 1, name: b"},
  };
  for (const auto& [sql, text] : cases) {
    auto select = db.prepare(sql);
    ASSERT_TRUE(select) << sql;
    ASSERT_TRUE(*select->step());
    auto row = read_row<std::string, std::string_view, std::uint32_t>(*select, {"a", "b", "c"});
    ASSERT_FALSE(row) << sql;
    EXPECT_EQ(row.error(), text) << sql;
  }
}

TEST(Sqlite, OpenRefusesPathsWithNul) {
  // The length of 11 covers the NUL and the "b.db" behind it; without it the view would be the
  // valid path "/tmp/a".
  EXPECT_FALSE(Connection::open(std::string_view("/tmp/a\0b.db", 11)));
}

}  // namespace
}  // namespace quillet::storage::sql
