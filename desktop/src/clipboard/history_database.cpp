// Opening the clipboard-history database: folder and private file, checks that leave an
// unusable file as it is, connection settings and the two schema steps.
#include <filesystem>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "clipboard/history_search.hpp"
#include "clipboard/store.hpp"
#include "platform/files.hpp"

namespace quillet::clipboard_history {

namespace {

using storage::sql::Transaction;

constexpr std::string_view kDamagedText = "剪贴板历史损坏；原文件已保留";
constexpr std::string_view kNewerText = "剪贴板历史来自较新版本";
constexpr std::string_view kUnknownText = "无法识别剪贴板历史版本；原文件已保留";
constexpr int kBusyTimeoutMillis = 1500;

// The notes database's settings, in this order.
constexpr std::string_view kConnectionSettings =
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
    " PRAGMA wal_autocheckpoint = 256;";

tl::expected<void, std::string> step_a(Connection& db) {
  auto transaction = QUILLET_TRY(Transaction::begin_immediate(db));
  QUILLET_TRY(db.execute(
      "CREATE TABLE config (id INTEGER PRIMARY KEY CHECK(id=1),"
      " max_entries INTEGER NOT NULL CHECK(max_entries BETWEEN 100 AND 5000),"
      " serial INTEGER NOT NULL CHECK(serial>=0))"));
  auto insert = QUILLET_TRY(db.prepare("INSERT INTO config(id, max_entries, serial) VALUES (1, ?1, 0)"));
  QUILLET_TRY(insert.bind(1, static_cast<std::int64_t>(kDefaultHistoryLimit)));
  QUILLET_TRY(insert.run());
  QUILLET_TRY(db.execute(
      "CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, fingerprint BLOB NOT NULL,"
      " text TEXT NOT NULL, copied_at INTEGER NOT NULL, used_at INTEGER, sort_order INTEGER NOT NULL UNIQUE);"
      "CREATE INDEX entries_fingerprint ON entries(fingerprint);"
      "CREATE TABLE formats (entry_id INTEGER NOT NULL REFERENCES entries(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL, bytes BLOB NOT NULL, PRIMARY KEY(entry_id, name));"
      "PRAGMA user_version = 1;"));
  return transaction.commit();
}

tl::expected<void, std::string> step_b(Connection& db) {
  auto transaction = QUILLET_TRY(Transaction::begin_immediate(db));
  QUILLET_TRY(db.execute(
      "ALTER TABLE entries ADD COLUMN kind TEXT NOT NULL DEFAULT 'text';"
      "ALTER TABLE entries ADD COLUMN files TEXT NOT NULL DEFAULT '[]';"
      "ALTER TABLE entries ADD COLUMN width INTEGER;"
      "ALTER TABLE entries ADD COLUMN height INTEGER;"
      "CREATE TABLE thumbnails (entry_id INTEGER PRIMARY KEY REFERENCES entries(id) ON DELETE CASCADE,"
      " png BLOB NOT NULL);"
      "PRAGMA user_version = 2;"));
  return transaction.commit();
}

tl::expected<Connection, std::string> open_history_file(const std::filesystem::path& data_root) {
  const auto folder = data_root / "clipboard-history";
  QUILLET_TRY(platform::create_folders(folder));
  const auto path = folder / "history.db";
  if (!base::is_valid_utf8(path.string())) {
    return base::fail("unable to open database file: the path is not valid UTF-8");
  }
  // The history is the user's alone; SQLite gives its -wal and -shm files the file's mode.
  QUILLET_TRY(platform::prepare_private_file(path));
  Connection db = QUILLET_TRY(Connection::open(path.string()));
  QUILLET_TRY(register_history_contains(db));
  QUILLET_TRY(db.set_busy_timeout(kBusyTimeoutMillis));

  if (QUILLET_TRY(db.query_text("PRAGMA quick_check")) != "ok") return base::fail(kDamagedText);
  const auto version = static_cast<std::uint32_t>(QUILLET_TRY(db.query_int64("PRAGMA user_version")).value_or(0));
  if (version > kHistorySchemaVersion) return base::fail(kNewerText);
  if (version == 0 && QUILLET_TRY(count_history_tables(db)) != 0) return base::fail(kUnknownText);

  QUILLET_TRY(db.execute(kConnectionSettings));
  // A list reads every text (a filter or the first 240 characters needs the whole value):
  // mapped, the file is read from the system's cache without a copy per page.
  QUILLET_TRY(db.query_int64("PRAGMA mmap_size = 268435456"));
  if (version == 0) QUILLET_TRY(step_a(db));
  if (version <= 1) QUILLET_TRY(step_b(db));
  QUILLET_TRY(list_history_entries(db, "", 1));
  return db;
}

}  // namespace

tl::expected<std::uint32_t, std::string> count_history_tables(Connection& connection) {
  const auto count = QUILLET_TRY(
      connection.query_int64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
  return static_cast<std::uint32_t>(count.value_or(0));
}

tl::expected<Connection*, std::string> open_clipboard_history(storage::OpenStore& store) {
  auto& slot = store.clipboard_history;
  if (slot.connection) return &*slot.connection;
  if (slot.failure) return base::fail(*slot.failure);
  auto opened = open_history_file(store.data_root);
  if (!opened) {
    slot.failure = opened.error();
    return base::fail(std::move(opened.error()));
  }
  slot.connection.emplace(std::move(*opened));
  return &*slot.connection;
}

}  // namespace quillet::clipboard_history
