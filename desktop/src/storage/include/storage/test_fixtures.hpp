// Test support: notes databases as earlier program versions left them (schema versions 0 to
// 7, written out here independently of the upgrade code), also with a write-ahead log a
// crashed writer left behind, temporary data roots, and byte snapshots of files for "left
// exactly as it was" checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite.hpp"
#include "support/temp_folder.hpp"

namespace quillet::storage::test_support {

// A fresh folder under the system temporary folder, removed with everything in it.
using TempDir = ::test_support::TempFolder;

enum class Journal { wal, rollback };

// Creates `path` at schema `version` (0: an SQLite file without tables) with the rows of
// schema_migrations and user_version an earlier program wrote, and answers the open connection.
sql::Connection make_database(const std::filesystem::path& path, int version, Journal journal = Journal::wal);

// Inserts a page with the columns its schema version has; later columns keep their defaults.
void insert_page(sql::Connection& db, int version, std::string_view page_id, std::int64_t revision,
                 std::int64_t position, std::string_view title, std::string_view document_json,
                 std::string_view search_text = "");

void insert_asset(sql::Connection& db, std::string_view asset_id);
void insert_appearance(sql::Connection& db, std::string_view json);

// Runs `write` in a child process that then ends without closing the connection `write`
// answers, as a writer killed mid-session leaves it: what it committed stays in "<file>-wal",
// not yet copied into the file (`write` turns wal_autocheckpoint off first). Fails the test
// when the child failed.
void leave_pending_wal(const std::function<sql::Connection()>& write);

// Every statement of `sql` in one go; fails the test on error.
void exec(sql::Connection& db, std::string_view sql);

// The file's bytes, or nullopt when it does not exist.
std::optional<std::string> file_bytes(const std::filesystem::path& path);

// The schema as a stable text: per table, its columns (name, type, not null, default, key),
// foreign keys and indexes; used to compare an upgraded file with a fresh one.
std::string describe_schema(sql::Connection& db);

}  // namespace quillet::storage::test_support
