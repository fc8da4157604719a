// Opening the clipboard-history database: folder and private file, checks that leave an
// unusable file as it is, connection settings, the two schema steps and the list table the
// database keeps beside the entries.
#include <filesystem>
#include <string>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "clipboard/history_search.hpp"
#include "clipboard/store.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace quillet::clipboard_history {

namespace {

using storage::sql::Transaction;

constexpr std::string_view kDamagedText = "剪贴板历史损坏；原文件已保留";
constexpr std::string_view kNewerText = "剪贴板历史来自较新版本";
constexpr std::string_view kUnknownText = "无法识别剪贴板历史版本；原文件已保留";
constexpr int kBusyTimeoutMillis = 1500;
// Of each entry's text a list shows the first characters (Unicode scalar values).
constexpr int kListTextChars = 240;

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

// Lists read their rows from `entry_list`: per entry the first characters of the text and the
// columns a list shows, keyed by `sort_order`. In `entries` those columns sit behind a text of
// kilobytes, so listing from there reads every whole text (only a filter needs them). Triggers
// keep the table in step with every write to `entries`, whichever program makes it; the schema
// version stays 2, so a file written without the table reads as before and gains it here.
struct ListColumn {
  std::string_view name;
  std::string_view source;  // its column in `entries`; empty for the text's first characters
};

constexpr ListColumn kListColumns[] = {
    {"sort_order", "sort_order"}, {"entry_id", "id"}, {"preview", ""},  {"copied_at", "copied_at"},
    {"used_at", "used_at"},       {"kind", "kind"},   {"files", "files"}, {"width", "width"},
    {"height", "height"},
};

constexpr std::string_view kListTable =
    "CREATE TABLE entry_list (sort_order INTEGER PRIMARY KEY, entry_id INTEGER NOT NULL, preview TEXT NOT NULL,"
    " copied_at INTEGER NOT NULL, used_at INTEGER, kind TEXT NOT NULL, files TEXT NOT NULL, width INTEGER,"
    " height INTEGER)";

std::string list_source(const ListColumn& column, std::string_view row) {
  if (!column.source.empty()) return std::string(row) + std::string(column.source);
  return "substr(" + std::string(row) + "text, 1, " + std::to_string(kListTextChars) + ")";
}

// The list columns' values from `row` ("NEW." in a trigger).
std::string list_sources(std::string_view row) {
  std::string out;
  for (const auto& column : kListColumns) out += (out.empty() ? "" : ", ") + list_source(column, row);
  return out;
}

std::string list_triggers() {
  const std::string insert = "INSERT INTO entry_list VALUES (" + list_sources("NEW.") + ");";
  const std::string remove = "DELETE FROM entry_list WHERE sort_order = OLD.sort_order;";
  return "CREATE TRIGGER entry_list_insert AFTER INSERT ON entries BEGIN " + insert + " END;" +
         "CREATE TRIGGER entry_list_update AFTER UPDATE ON entries BEGIN " + remove + " " + insert + " END;" +
         "CREATE TRIGGER entry_list_delete AFTER DELETE ON entries BEGIN " + remove + " END;";
}

// 1 when the table holds exactly one equal row per entry.
std::string list_check() {
  std::string differs;
  for (const auto& column : kListColumns) {
    differs += (differs.empty() ? "" : " OR ") + std::string("l.") + std::string(column.name) + " IS NOT " +
               list_source(column, "e.");
  }
  return "SELECT (SELECT count(*) FROM entry_list) = (SELECT count(*) FROM entries) AND NOT EXISTS (SELECT 1 FROM"
         " entries e LEFT JOIN entry_list l ON l.sort_order = e.sort_order WHERE " + differs + ")";
}

tl::expected<bool, std::string> list_table_in_step(Connection& db) {
  const auto parts = QUILLET_TRY(db.query_int64(
      "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'entry_list') OR (type = 'trigger' AND"
      " tbl_name = 'entries' AND name IN ('entry_list_insert', 'entry_list_update', 'entry_list_delete'))"));
  if (parts.value_or(0) != 4) return false;
  // A table of another shape fails the check's statement: it is made again too.
  const auto same = db.query_int64(list_check());
  return same && same->value_or(0) == 1;
}

// Makes the table (again) from `entries` unless it is there with its triggers and in step: a
// file written without it, or changed past the triggers, never answers a stale list.
tl::expected<void, std::string> keep_list_table(Connection& db) {
  if (QUILLET_TRY(list_table_in_step(db))) return {};
  auto transaction = QUILLET_TRY(Transaction::begin_immediate(db));
  QUILLET_TRY(db.execute(
      "DROP TRIGGER IF EXISTS entry_list_insert; DROP TRIGGER IF EXISTS entry_list_update;"
      " DROP TRIGGER IF EXISTS entry_list_delete; DROP TABLE IF EXISTS entry_list;"));
  QUILLET_TRY(db.execute(kListTable));
  QUILLET_TRY(db.execute("INSERT INTO entry_list SELECT " + list_sources("") + " FROM entries"));
  QUILLET_TRY(db.execute(list_triggers()));
  return transaction.commit();
}

tl::expected<Connection, std::string> open_history_file(const std::filesystem::path& data_root) {
  const auto folder = data_root / "clipboard-history";
  QUILLET_TRY(platform::create_folders(folder));
  const auto path = folder / "history.db";
  // SQLite takes the name as UTF-8 on every system.
  const std::optional<std::string> utf8_path = platform::path_utf8(path);
  if (!utf8_path) return base::fail("unable to open database file: the path is not valid UTF-8");
  // The history is the user's alone; SQLite gives its -wal and -shm files the file's mode.
  QUILLET_TRY(platform::prepare_private_file(path));
  Connection db = QUILLET_TRY(Connection::open(*utf8_path));
  QUILLET_TRY(register_history_contains(db));
  QUILLET_TRY(db.set_busy_timeout(kBusyTimeoutMillis));

  // The checks and a filtered list read every page: mapped, the file is read from the system's
  // cache without a copy per page, and the pages the quick check brought in stay mapped.
  QUILLET_TRY(db.query_int64("PRAGMA mmap_size = 268435456"));
  if (QUILLET_TRY(db.query_text("PRAGMA quick_check")) != "ok") return base::fail(kDamagedText);
  const auto version = static_cast<std::uint32_t>(QUILLET_TRY(db.query_int64("PRAGMA user_version")).value_or(0));
  if (version > kHistorySchemaVersion) return base::fail(kNewerText);
  if (version == 0 && QUILLET_TRY(count_history_tables(db)) != 0) return base::fail(kUnknownText);

  QUILLET_TRY(db.execute(kConnectionSettings));
  if (version == 0) QUILLET_TRY(step_a(db));
  if (version <= 1) QUILLET_TRY(step_b(db));
  QUILLET_TRY(keep_list_table(db));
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
