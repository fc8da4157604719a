// The notes database schema: its seven numbered steps, the version pragma and the table count
// used to tell a new file from a foreign one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/sqlite.hpp"

namespace quillet::storage {

// pages.state of a page in the daily list (the others are "archived" and "deleted").
inline constexpr std::string_view kDailyState = "daily";

// The schema version this program writes; a file above it was made by a newer program.
inline constexpr std::int32_t kSchemaVersion = 7;

// Rows of sqlite_master of type "table" whose name does not begin with "sqlite_".
tl::expected<std::int64_t, std::string> count_user_tables(sql::Connection& connection);

// The "user_version" pragma.
tl::expected<std::int32_t, std::string> read_user_version(sql::Connection& connection);

// Runs, inside the caller's open transaction, every step whose number is above
// `stored_version`, in ascending order; each step records its number in schema_migrations and
// user_version. The first failing statement's text is answered (for a stored document that is
// not JSON, the JSON reader's text); the caller rolls back.
tl::expected<void, std::string> apply_schema_steps(sql::Connection& connection, std::int32_t stored_version);

// "BEGIN IMMEDIATE", the due steps, "COMMIT" (also when no step is due); rolled back on failure,
// leaving the file as it was.
tl::expected<void, std::string> upgrade_schema(sql::Connection& connection, std::int32_t stored_version);

}  // namespace quillet::storage
