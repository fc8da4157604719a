// The statement cache: one prepared statement per text, a fresh one for a nested use of the
// same text, and statements handed back reset (no bindings, no open read cursor).
#include "storage/statement_cache.hpp"

#include <gtest/gtest.h>

namespace quillet::storage::sql {
namespace {

TEST(StatementCache, ReusesResetStatementsAndNestsSafely) {
  auto connection = Connection::open(":memory:");
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE(connection->execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), ('b')"));
  StatementCache cache;
  constexpr std::string_view kSelect = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";

  Statement* first = nullptr;
  {
    auto outer = cache.prepare(*connection, kSelect);
    ASSERT_TRUE(outer) << outer.error();
    first = &**outer;
    ASSERT_TRUE((*outer)->bind(1, "a"));
    ASSERT_TRUE(*(*outer)->step());
    // The same text while the first is in use: another statement, with its own cursor.
    auto inner = cache.prepare(*connection, kSelect);
    ASSERT_TRUE(inner) << inner.error();
    EXPECT_NE(&**inner, first);
    ASSERT_TRUE((*inner)->bind(1, "b"));
    ASSERT_TRUE(*(*inner)->step());
    EXPECT_EQ((*inner)->column_text(0), "b");
    EXPECT_EQ((*outer)->column_text(0), "a");
  }

  // Handed back reset: no read cursor holds the table, and the binding is gone.
  ASSERT_TRUE(connection->execute("INSERT INTO t VALUES ('c')"));
  auto again = cache.prepare(*connection, kSelect);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(&**again, first);
  EXPECT_FALSE(*(*again)->step());  // NULL bound: no row compares

  auto failed = cache.prepare(*connection, "SELECT nope FROM t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such column: nope");
}

TEST(StatementCache, ReleasedStatementsLeaveNoActiveCursor) {
  auto connection = Connection::open(":memory:");
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE(connection->execute("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2)"));
  StatementCache cache;
  {
    auto select = cache.prepare(*connection, "SELECT v FROM t");
    ASSERT_TRUE(select);
    ASSERT_TRUE(*(*select)->step());
  }
  // Dropping a table fails while a statement still reads it.
  auto dropped = connection->execute("DROP TABLE t");
  EXPECT_TRUE(dropped) << dropped.error();
}

}  // namespace
}  // namespace quillet::storage::sql
