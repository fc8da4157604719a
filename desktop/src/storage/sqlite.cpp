// The SQLite RAII layer: handles, error texts and the rollback-unless-committed guard.
#include "storage/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "base/try.hpp"

namespace quillet::storage::sql {

namespace {

// Wraps SQLite handles in move-only owners and turns each failed result code into an error string,
// preferring the connection's own message over the general text for the code. Work flows from an
// opened Connection through prepare to a Statement, which is bound, stepped and then read by
// column. Parameters count from 1 and columns from 0, as in SQLite. A Transaction borrows its
// Connection by pointer, so the connection must outlive it and stay at the same address while it
// is active.
std::string message_of(sqlite3* db, int rc) {
  if (db != nullptr) {
    const char* text = sqlite3_errmsg(db);
    if (text != nullptr && *text != '\0') return text;
  }
  return sqlite3_errstr(rc);
}

// SQLite takes these lengths as int. A size of 2147483648 would turn negative in the cast, and a
// negative length makes SQLite look for a terminator instead.
bool is_int_size(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

// ---- Connection ----

Connection::~Connection() { close(); }

// The source is left with a null handle, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test a self-move would close the very handle it is meant to keep.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Connection::close() {
  if (db_ != nullptr) {
    // Statements are owned by RAII objects; v2 defers the close until the last one is gone.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

tl::expected<Connection, std::string> Connection::open_with(std::string_view path, int flags) {
  // c_str() ends at the first NUL for SQLite, so "/tmp/a\0b.db" would open "/tmp/a", a different
  // file.
  if (path.find('\0') != std::string_view::npos) {
    return base::fail("unable to open database file: path contains NUL");
  }
  // A string_view need not end in NUL, which sqlite3_open_v2 requires.
  std::string owned(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(owned.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message has to be copied
    // before the handle is closed, and the close is needed to free it.
    std::string text = message_of(db, rc);
    sqlite3_close_v2(db);
    return base::fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

tl::expected<Connection, std::string> Connection::open(std::string_view path) {
  // NOMUTEX drops SQLite's per-connection lock, so two threads must not use one connection at the
  // same time. A file that does not exist is created here, but not by open_read_only.
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

tl::expected<Connection, std::string> Connection::open_read_only(std::string_view path) {
  return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

// Runs all statements in the text, one after another, and stops at the first error; earlier ones
// keep their effect unless a transaction undoes them. Result rows are discarded.
tl::expected<void, std::string> Connection::execute(std::string_view sql) {
  std::string owned(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied first and then released with
    // sqlite3_free.
    std::string text = error != nullptr ? std::string(error) : message_of(db_, rc);
    sqlite3_free(error);
    return base::fail(std::move(text));
  }
  return {};
}

// Only the first statement in the text is compiled; the tail is not reported because the last
// argument is null.
tl::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  if (!is_int_size(sql.size())) return base::fail(sqlite3_errstr(SQLITE_TOOBIG));
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::fail(message_of(db_, rc));
  }
  // Blank text or a lone comment compiles without error to a null statement, which could not be
  // stepped.
  if (stmt == nullptr) return base::fail("empty SQL statement");
  return Statement(db_, stmt);
}

tl::expected<std::optional<std::string>, std::string> Connection::query_text(std::string_view sql) {
  auto statement = QUILLET_TRY(prepare(sql));
  if (!QUILLET_TRY(statement.step())) return std::optional<std::string>();
  return std::optional<std::string>(statement.column_text(0));
}

// An empty optional means that no row came back. A NULL in the first column reads as 0, and rows
// after the first are not looked at.
tl::expected<std::optional<std::int64_t>, std::string> Connection::query_int64(std::string_view sql) {
  auto statement = QUILLET_TRY(prepare(sql));
  if (!QUILLET_TRY(statement.step())) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(statement.column_int64(0));
}

tl::expected<void, std::string> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return base::fail(message_of(db_, rc));
  return {};
}

tl::expected<void, std::string> Connection::set_checkpoint_on_close(bool on) {
  // The SQLite option is phrased the other way round: it disables the checkpoint, so on = true
  // passes 0.
  const int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
  if (rc != SQLITE_OK) return base::fail(message_of(db_, rc));
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// The number is only good for comparison with an earlier one from the same connection: a
// difference means the database content has changed, its size means nothing.
std::optional<std::uint32_t> Connection::data_version() const {
  unsigned int version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
  return static_cast<std::uint32_t>(version);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite turns autocommit off for the length of an explicit transaction, so 0 means one is open.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::error_text() const { return message_of(db_, sqlite3_errcode(db_)); }

// ---- Statement ----

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement is finalized before its pointer is overwritten, otherwise it would leak
    // and keep its connection from closing fully.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

tl::expected<void, std::string> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return base::fail(message_of(db_, rc));
  return {};
}

tl::expected<void, std::string> Statement::bind(int index, std::string_view text) {
  if (!is_int_size(text.size())) return base::fail(sqlite3_errstr(SQLITE_TOOBIG));
  // A non-null pointer even for "" so that an empty text never binds as NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away right after it.
  return check_bind(
      sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

// Nothing is copied here: the bytes must stay alive and unchanged until the parameter is bound
// again, cleared by reset(), or the statement is destroyed.
tl::expected<void, std::string> Statement::bind_static(int index, std::string_view text) {
  if (!is_int_size(text.size())) return base::fail(sqlite3_errstr(SQLITE_TOOBIG));
  const char* data = text.data() != nullptr ? text.data() : "";
  return check_bind(sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_STATIC));
}

tl::expected<void, std::string> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

tl::expected<void, std::string> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

tl::expected<void, std::string> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  if (!is_int_size(bytes.size())) return base::fail(sqlite3_errstr(SQLITE_TOOBIG));
  // An empty span may carry a null pointer, which SQLite would bind as NULL; pointing at this byte
  // with length 0 binds an empty blob.
  static const std::uint8_t empty = 0;
  const void* data = bytes.data() != nullptr ? static_cast<const void*>(bytes.data()) : &empty;
  return check_bind(
      sqlite3_bind_blob(stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
}

tl::expected<void, std::string> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

// True means a row is ready for the column readers, false that the statement has finished.
tl::expected<bool, std::string> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::fail(message_of(db_, rc));
}

tl::expected<void, std::string> Statement::run() {
  while (QUILLET_TRY(step())) {}  // rows, if any, are stepped over
  return {};
}

// sqlite3_reset keeps the bindings, so they are cleared separately; a parameter not bound again is
// then NULL rather than the previous value. The code from the reset is ignored because it repeats
// the failure that step() has already reported.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Ask for the type before reading the value: a reader that converts the column leaves its type
// undefined.
ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

// The view points into SQLite's memory and ends with the next step, reset or destruction of the
// statement, or with a conversion of the same column.
std::string_view Statement::column_text_view(int index) const {
  const auto* text = sqlite3_column_text(stmt_, index);
  // The size is asked for after the text, since fetching the text may convert the value and change
  // its length. Using it keeps "a\0b" at three bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> Statement::column_blob(int index) const {
  const void* data = sqlite3_column_blob(stmt_, index);
  const int size = sqlite3_column_bytes(stmt_, index);
  // A NULL and a zero-length blob both arrive as a null pointer; column_type tells them apart.
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

// ---- Transaction ----

tl::expected<Transaction, std::string> Transaction::begin_immediate(Connection& connection) {
  // IMMEDIATE claims the write lock now, so a competing writer shows up here and not halfway
  // through the work.
  QUILLET_TRY(connection.execute("BEGIN IMMEDIATE"));
  return Transaction(connection);
}

Transaction::~Transaction() { rollback(); }

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

// Ends the guard's hold either way, so a second commit() answers with an error.
tl::expected<void, std::string> Transaction::commit() {
  if (connection_ == nullptr) return base::fail("no transaction is active");
  auto committed = connection_->execute("COMMIT");
  if (!committed) {
    // A failed COMMIT, for instance on a busy database, can leave the transaction open. The error
    // is already held in committed, so the rollback cannot overwrite its text.
    rollback();
    return committed;
  }
  connection_ = nullptr;
  return {};
}

// May be called repeatedly: the pointer is cleared, and later calls, the destructor's included, do
// nothing.
void Transaction::rollback() {
  if (connection_ == nullptr) return;
  // SQLite may already have rolled back on its own after some errors.
  if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
  connection_ = nullptr;
}

}  // namespace quillet::storage::sql
