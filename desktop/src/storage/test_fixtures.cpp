// Fixture databases for the storage tests, built with SQL at every earlier schema version.
#include "storage/test_fixtures.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace quillet::storage::test_support {

namespace fs = std::filesystem;

namespace {

// What each earlier program version ran for its step, kept apart from the upgrade code so
// that the tests do not grade the upgrade against itself.
constexpr std::array<std::string_view, 7> kHistoricSteps = {
    // 1
    "CREATE TABLE pages (page_id TEXT PRIMARY KEY, schema_version INTEGER NOT NULL,"
    " revision INTEGER NOT NULL CHECK (revision > 0), title TEXT NOT NULL,"
    " document_json TEXT NOT NULL, position INTEGER NOT NULL);"
    "CREATE TABLE assets (asset_id TEXT PRIMARY KEY, mime TEXT NOT NULL, bytes INTEGER NOT NULL);"
    "CREATE TABLE page_asset_refs (page_id TEXT NOT NULL REFERENCES pages(page_id),"
    " asset_id TEXT NOT NULL REFERENCES assets(asset_id), PRIMARY KEY (page_id, asset_id));"
    "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY);",
    // 2
    "CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), json TEXT NOT NULL);",
    // 3
    "ALTER TABLE pages ADD COLUMN state TEXT NOT NULL DEFAULT 'daily'"
    " CHECK (state IN ('daily','archived','deleted'));"
    "ALTER TABLE pages ADD COLUMN archived_at INTEGER;"
    "ALTER TABLE pages ADD COLUMN deleted_at INTEGER;"
    "ALTER TABLE pages ADD COLUMN deleted_from TEXT CHECK (deleted_from IN ('daily','archived'));"
    "ALTER TABLE pages ADD COLUMN search_text TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE assets ADD COLUMN orphan_since INTEGER;"
    "CREATE TABLE retired_pages (page_id TEXT PRIMARY KEY);"
    "CREATE INDEX pages_collection ON pages(state, position);",
    // 4
    "CREATE TABLE appearance (id INTEGER PRIMARY KEY CHECK (id = 1), revision INTEGER NOT NULL,"
    " json TEXT NOT NULL);"
    "CREATE TABLE icon_assets (asset_id TEXT PRIMARY KEY REFERENCES assets(asset_id) ON DELETE CASCADE);"
    "CREATE TABLE appearance_asset_refs (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " asset_id TEXT NOT NULL REFERENCES assets(asset_id));",
    // 5
    "CREATE TABLE file_refs (ref_id TEXT PRIMARY KEY, path TEXT NOT NULL, path_key TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL);"
    "CREATE TABLE page_file_refs (page_id TEXT NOT NULL REFERENCES pages(page_id) ON DELETE CASCADE,"
    " ref_id TEXT NOT NULL REFERENCES file_refs(ref_id), PRIMARY KEY (page_id, ref_id));",
    // 6
    "ALTER TABLE pages ADD COLUMN modified_at INTEGER NOT NULL DEFAULT 0;",
    // 7
    "CREATE TABLE icon_library (id TEXT PRIMARY KEY, asset_id TEXT REFERENCES assets(asset_id),"
    " json TEXT NOT NULL);"
    "CREATE TABLE icon_sheets (asset_id TEXT PRIMARY KEY REFERENCES assets(asset_id) ON DELETE CASCADE,"
    " json TEXT NOT NULL);",
};

// ASSERT_TRUE returns from this helper only. The test is marked as failed, but the caller goes on
// to its next line.
void bind_or_fail(sql::Statement& statement, int index, std::string_view text) {
  auto bound = statement.bind(index, text);
  ASSERT_TRUE(bound) << bound.error();
}

}  // namespace

// Takes several statements in one text. As in bind_or_fail, a failure does not stop the caller, so
// later steps may report errors that follow from the first one; the SQL is printed to tell them
// apart.
void exec(sql::Connection& db, std::string_view sql) {
  auto done = db.execute(sql);
  ASSERT_TRUE(done) << done.error() << "\n" << sql;
}

#if defined(_WIN32)
// No fork here: the files a crashed writer leaves are copied while its connection is open, the
// connection is closed (which checkpoints the log and removes it), and the copies are put back.
void leave_pending_wal(const std::function<sql::Connection()>& write) {
  sql::Connection kept = write();
  ASSERT_TRUE(kept.is_open()) << "the writer failed";
  // SQLite returns the name as UTF-8. The char8_t cast below makes fs::path read it that way and
  // not in the system's code page.
  const char* name = sqlite3_db_filename(kept.handle(), "main");
  ASSERT_NE(name, nullptr);
  const fs::path database(reinterpret_cast<const char8_t*>(name));
  std::vector<std::pair<fs::path, fs::path>> saved;
  // The -shm file is left out because SQLite rebuilds it from the -wal on the next open.
  for (const char* suffix : {"", "-wal"}) {
    const fs::path file = database.string() + suffix;
    const fs::path copy = database.string() + suffix + ".crashed";
    std::error_code error;
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << file.string() << ": " << error.message();
    saved.emplace_back(copy, file);
  }
  // Assigning an empty connection closes the old one. This must come before the renames: the close
  // checkpoints and deletes the -wal, and would do that to the restored copy if it ran later.
  kept = sql::Connection();
  for (const auto& [copy, file] : saved) {
    std::error_code error;
    fs::rename(copy, file, error);
    ASSERT_FALSE(error) << file.string() << ": " << error.message();
  }
}
#else
// Only the child opens the database. When it ends, the system drops its locks and the committed
// frames stay in the -wal, with no connection in the test process that could checkpoint them.
void leave_pending_wal(const std::function<sql::Connection()>& write) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only failures of `write` count: the child inherits those the test had before.
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    // With 2 results recorded before the fork, the loop below starts at index 2 and looks only at
    // those that `write` added.
    const int parts_before = result.total_part_count();
    sql::Connection kept = write();
    // make_database returns a closed connection when it cannot open the file, so this catches a
    // writer that built nothing.
    bool failed = !kept.is_open();
    for (int i = parts_before; i < result.total_part_count(); ++i) failed = failed || result.GetTestPartResult(i).failed();
    // No destructors: the connection must not close (and checkpoint).
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Failures recorded in the child are lost with its memory; its exit code is the only sign of
  // them here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer process failed";
}
#endif

// Runs steps 1 to `version` in order; 0 runs none and leaves a database without tables. `version`
// must not exceed 7, the number of steps in the array.
sql::Connection make_database(const fs::path& path, int version, Journal journal) {
  auto opened = sql::Connection::open(path.string());
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a connection.
  EXPECT_TRUE(opened) << opened.error();
  if (!opened) return {};
  sql::Connection db = std::move(*opened);
  // Set before the first step, so that in WAL mode the schema itself is written through the log,
  // which the pending-log fixtures rely on.
  exec(db, journal == Journal::wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
  for (int step = 1; step <= version; ++step) {
    exec(db, kHistoricSteps[static_cast<std::size_t>(step - 1)]);
    exec(db, "INSERT INTO schema_migrations (version) VALUES (" + std::to_string(step) + ");" +
                 "PRAGMA user_version = " + std::to_string(step) + ";");
  }
  return db;
}

void insert_page(sql::Connection& db, int version, std::string_view page_id, std::int64_t revision,
                 std::int64_t position, std::string_view title, std::string_view document_json,
                 std::string_view search_text) {
  // Step 3 adds the search_text column, so on versions 1 and 2 the argument is ignored and the
  // shorter INSERT is used. `version` must match the database, or the INSERT names a missing
  // column or leaves the text out.
  const bool has_search_text = version >= 3;
  auto insert = db.prepare(
      has_search_text
          ? "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, search_text)"
            " VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6)"
          : "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position)"
            " VALUES (?1, 1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(insert) << insert.error();
  bind_or_fail(*insert, 1, page_id);
  // The table's CHECK accepts only revisions above 0, so a caller passing 0 fails at run().
  ASSERT_TRUE(insert->bind(2, revision));
  bind_or_fail(*insert, 3, title);
  bind_or_fail(*insert, 4, document_json);
  ASSERT_TRUE(insert->bind(5, position));
  // The shorter statement has no ?6, and binding it there would be an error.
  if (has_search_text) bind_or_fail(*insert, 6, search_text);
  auto done = insert->run();
  ASSERT_TRUE(done) << done.error();
}

// Needs version 1 or later. A repeated asset_id breaks the primary key and fails the test.
void insert_asset(sql::Connection& db, std::string_view asset_id) {
  auto insert = db.prepare("INSERT INTO assets (asset_id, mime, bytes) VALUES (?1, 'image/png', 10)");
  ASSERT_TRUE(insert) << insert.error();
  bind_or_fail(*insert, 1, asset_id);
  ASSERT_TRUE(insert->run());
}

// The table exists from version 4 and allows only id 1, so a second call on the same database
// fails.
void insert_appearance(sql::Connection& db, std::string_view json) {
  auto insert = db.prepare("INSERT INTO appearance (id, revision, json) VALUES (1, 3, ?1)");
  ASSERT_TRUE(insert) << insert.error();
  bind_or_fail(*insert, 1, json);
  ASSERT_TRUE(insert->run());
}

// An empty file gives an empty string and one that cannot be opened gives nullopt, which lets
// tests tell an emptied log from a removed one. Binary mode keeps line endings unchanged.
std::optional<std::string> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a text that is equal for two databases with the same structure, however they got there.
// Tables, keys and indexes are sorted, while columns keep their table order, so a column added in
// another place shows as a difference.
std::string describe_schema(sql::Connection& db) {
  std::ostringstream out;
  std::vector<std::string> tables;
  {
    auto list = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name");
    EXPECT_TRUE(list);
    while (list && *list->step()) tables.push_back(list->column_text(0));
  }
  for (const auto& table : tables) {
    out << table << "\n";
    // table_info: cid, name, type, notnull, dflt_value, pk
    auto columns = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
    EXPECT_TRUE(columns);
    (void)columns->bind(1, table);
    // pk is the column's place in the primary key, counted from 1, and 0 outside it. The two
    // columns of page_asset_refs print KEY1 and KEY2.
    while (*columns->step()) {
      out << "  " << columns->column_text(0) << " " << columns->column_text(1)
          << (columns->column_int64(2) ? " NOT NULL" : "")
          << (columns->column_is_null(3) ? "" : " DEFAULT " + columns->column_text(3))
          << (columns->column_int64(4) ? " KEY" + std::to_string(columns->column_int64(4)) : "") << "\n";
    }
    auto keys = db.prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1) ORDER BY \"from\"");
    (void)keys->bind(1, table);
    while (*keys->step()) {
      out << "  fk " << keys->column_text(0) << " -> " << keys->column_text(1) << "(" << keys->column_text(2)
          << ") on delete " << keys->column_text(3) << "\n";
    }
    auto indexes = db.prepare(
        "SELECT il.name, il.\"unique\", group_concat(ii.name, ',') FROM pragma_index_list(?1) AS il,"
        " pragma_index_info(il.name) AS ii GROUP BY il.name ORDER BY il.origin, il.name");
    (void)indexes->bind(1, table);
    while (*indexes->step()) {
      const std::string name = indexes->column_text(0);
      // Automatic key indexes are named after their order of creation; show only what they cover.
      const bool automatic = name.starts_with("sqlite_autoindex_");
      // For pages this gives "index pages_collection (state,position)" and "index (auto) unique
      // (page_id)".
      out << "  index " << (automatic ? std::string("(auto)") : name) << (indexes->column_int64(1) ? " unique" : "")
          << " (" << indexes->column_text(2) << ")\n";
    }
  }
  // CHECK constraints live only in the CREATE text; compare their presence per table.
  auto checks = db.prepare(
      "SELECT name, (length(sql) - length(replace(sql, 'CHECK', ''))) / 5 FROM sqlite_master"
      " WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name");
  while (*checks->step()) {
    // CHECK has five letters, so the characters lost by removing it, divided by 5, give the count.
    // At version 7 pages has three, 15 / 5 = 3, and prints "pages checks 3".
    if (checks->column_int64(1) > 0) out << checks->column_text(0) << " checks " << checks->column_int64(1) << "\n";
  }
  return out.str();
}

}  // namespace quillet::storage::test_support
