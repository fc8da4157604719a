// Thin RAII layer over the SQLite C API: one connection, prepared statements with typed
// binds and columns, and an immediate-transaction guard that rolls back unless committed.
// Errors are the library's own message texts. Values from pages, queries and files always go
// in as bound parameters; SQL text passed here is program-written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace quillet::storage::sql {

class Statement;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens read-write, creating the file when missing, without SQLite's own connection mutex:
  // the caller serialises every use. The path must be UTF-8 without NUL.
  static tl::expected<Connection, std::string> open(std::string_view path);
  // Read-only open for tests and tools that must not change the file.
  static tl::expected<Connection, std::string> open_read_only(std::string_view path);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs one or more constant statements; no parameters.
  tl::expected<void, std::string> execute(std::string_view sql);
  tl::expected<Statement, std::string> prepare(std::string_view sql);

  // First column of the first row as text (NULL reads as ""), or nullopt when no row.
  tl::expected<std::optional<std::string>, std::string> query_text(std::string_view sql);
  // First column of the first row as an integer, or nullopt when no row.
  tl::expected<std::optional<std::int64_t>, std::string> query_int64(std::string_view sql);

  tl::expected<void, std::string> set_busy_timeout(int milliseconds);
  // Whether the last connection's close copies the write-ahead log into the database file and
  // removes the log (SQLite's default: on).
  tl::expected<void, std::string> set_checkpoint_on_close(bool on);
  std::int64_t changes() const;
  // The main database's data version: it changes with every commit to the file, by this
  // connection or another (seen from the next transaction on), and never otherwise. Nullopt
  // when SQLite cannot tell.
  std::optional<std::uint32_t> data_version() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // The connection's latest error message.
  std::string error_text() const;

  void close();

 private:
  static tl::expected<Connection, std::string> open_with(std::string_view path, int flags);
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class ColumnType { integer, real, text, blob, null };

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameter indexes start at 1, as in SQL ("?1"). Texts and blobs are copied.
  tl::expected<void, std::string> bind(int index, std::string_view text);
  tl::expected<void, std::string> bind(int index, const char* text) {
    return bind(index, std::string_view(text));
  }
  // Binds without a copy: `text` must stay alive and unchanged until the statement is reset
  // (a cached statement is reset when its handle goes).
  tl::expected<void, std::string> bind_static(int index, std::string_view text);
  tl::expected<void, std::string> bind(int index, std::int64_t value);
  tl::expected<void, std::string> bind(int index, int value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  tl::expected<void, std::string> bind(int index, double value);
  tl::expected<void, std::string> bind_blob(int index, std::span<const std::uint8_t> bytes);
  tl::expected<void, std::string> bind_null(int index);

  // true: a row is ready; false: the statement is done.
  tl::expected<bool, std::string> step();
  // Steps until done, for statements that answer no rows.
  tl::expected<void, std::string> run();
  // Ready for another run with fresh bindings.
  void reset();

  int column_count() const;
  ColumnType column_type(int index) const;
  bool column_is_null(int index) const { return column_type(index) == ColumnType::null; }
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // Valid until the next step, reset or column call on the same column.
  std::string_view column_text_view(int index) const;
  std::string column_text(int index) const { return std::string(column_text_view(index)); }
  std::span<const std::uint8_t> column_blob(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  tl::expected<void, std::string> check_bind(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// "BEGIN IMMEDIATE" … "COMMIT"; rolls back when destroyed uncommitted.
class Transaction {
 public:
  static tl::expected<Transaction, std::string> begin_immediate(Connection& connection);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // On failure the transaction is rolled back and the commit's error text answered.
  tl::expected<void, std::string> commit();
  void rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_ = nullptr;
};

}  // namespace quillet::storage::sql
