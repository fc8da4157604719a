// Schema steps 1 to 7 of the notes database, with the search-text back-fill of step 3 and the
// carry-over of the old appearance icon into the icon library in step 7.
#include "storage/schema.hpp"

#include <array>
#include <string_view>

#include "base/try.hpp"
#include "emoji/emoji.hpp"
#include "storage/document.hpp"

namespace quillet::storage {

namespace {

// schema_migrations belongs to the first step because record_step inserts into it after each step,
// this one included. page_asset_refs names no ON DELETE action, so with foreign keys enforced a
// page or asset can't be deleted while a row here still points at it.
constexpr std::string_view kStep1 = R"sql(
CREATE TABLE pages (
  page_id TEXT PRIMARY KEY,
  schema_version INTEGER NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  title TEXT NOT NULL,
  document_json TEXT NOT NULL,
  position INTEGER NOT NULL
);
CREATE TABLE assets (
  asset_id TEXT PRIMARY KEY,
  mime TEXT NOT NULL,
  bytes INTEGER NOT NULL
);
CREATE TABLE page_asset_refs (
  page_id TEXT NOT NULL REFERENCES pages(page_id),
  asset_id TEXT NOT NULL REFERENCES assets(asset_id),
  PRIMARY KEY (page_id, asset_id)
);
CREATE TABLE schema_migrations (
  version INTEGER PRIMARY KEY
);
)sql";

constexpr std::string_view kStep2 = R"sql(
CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  json TEXT NOT NULL
);
)sql";

// SQLite accepts an added NOT NULL column only with a non-null default, and rows already present
// take it: an upgraded page starts as 'daily'. A NULL deleted_from passes its CHECK, which rejects
// only a false result. The empty search_text is a placeholder until backfill_search_text runs
// within the same step.
constexpr std::string_view kStep3 = R"sql(
ALTER TABLE pages ADD COLUMN state TEXT NOT NULL DEFAULT 'daily'
  CHECK (state IN ('daily', 'archived', 'deleted'));
ALTER TABLE pages ADD COLUMN archived_at INTEGER;
ALTER TABLE pages ADD COLUMN deleted_at INTEGER;
ALTER TABLE pages ADD COLUMN deleted_from TEXT CHECK (deleted_from IN ('daily', 'archived'));
ALTER TABLE pages ADD COLUMN search_text TEXT NOT NULL DEFAULT '';
ALTER TABLE assets ADD COLUMN orphan_since INTEGER;
CREATE TABLE retired_pages (
  page_id TEXT PRIMARY KEY
);
CREATE INDEX pages_collection ON pages(state, position);
)sql";

// The CHECK on the primary key holds appearance to a single row. An icon_assets row goes away with
// its asset, while a row in appearance_asset_refs blocks the deletion of the asset it names.
constexpr std::string_view kStep4 = R"sql(
CREATE TABLE appearance (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  revision INTEGER NOT NULL,
  json TEXT NOT NULL
);
CREATE TABLE icon_assets (
  asset_id TEXT PRIMARY KEY REFERENCES assets(asset_id) ON DELETE CASCADE
);
CREATE TABLE appearance_asset_refs (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  asset_id TEXT NOT NULL REFERENCES assets(asset_id)
);
)sql";

constexpr std::string_view kStep5 = R"sql(
CREATE TABLE file_refs (
  ref_id TEXT PRIMARY KEY,
  path TEXT NOT NULL,
  path_key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL
);
CREATE TABLE page_file_refs (
  page_id TEXT NOT NULL REFERENCES pages(page_id) ON DELETE CASCADE,
  ref_id TEXT NOT NULL REFERENCES file_refs(ref_id),
  PRIMARY KEY (page_id, ref_id)
);
)sql";

constexpr std::string_view kStep6 = R"sql(
ALTER TABLE pages ADD COLUMN modified_at INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kStep7 = R"sql(
CREATE TABLE icon_library (
  id TEXT PRIMARY KEY,
  asset_id TEXT REFERENCES assets(asset_id),
  json TEXT NOT NULL
);
CREATE TABLE icon_sheets (
  asset_id TEXT PRIMARY KEY REFERENCES assets(asset_id) ON DELETE CASCADE,
  json TEXT NOT NULL
);
)sql";

// Step n sits at index n - 1. kSchemaVersion must not exceed the length of this array, or
// apply_schema_steps would read past its end.
constexpr std::array<std::string_view, 7> kStepSql = {kStep1, kStep2, kStep3, kStep4, kStep5, kStep6, kStep7};

// The stored icon's kind and value. An appearance row that is not JSON answers no icon
// (each JSON function sits behind json_valid, which CASE evaluates first) rather than an
// error: an unreadable appearance falls back to defaults later and must not cost the notes.
constexpr std::string_view kSelectLegacyIcon = R"sql(
SELECT
  CASE WHEN json_valid(json) THEN json_extract(json, '$.icon.kind') END,
  CASE WHEN json_valid(json) THEN json_type(json, '$.icon.value') END,
  CASE WHEN json_valid(json) THEN json_extract(json, '$.icon.value') END
FROM appearance WHERE id = 1
)sql";

// Selecting from assets makes a missing asset insert zero rows, where plain VALUES would break the
// foreign key and fail the upgrade. json_object escapes the id, so quotes in it stay data.
constexpr std::string_view kInsertAssetIcon = R"sql(
INSERT INTO icon_library (id, asset_id, json)
SELECT asset_id, asset_id, json_object(
  'id', asset_id, 'name', '原有图标', 'assetId', asset_id, 'emoji', NULL,
  'columns', 1, 'delays', json_array(100), 'scale', 1, 'x', 0, 'y', 0,
  'tint', NULL, 'poster', 0, 'revision', 1)
FROM assets WHERE asset_id = ?1
)sql";

constexpr std::string_view kInsertEmojiIcon = R"sql(
INSERT INTO icon_library (id, asset_id, json)
VALUES ('legacy-emoji', NULL, json_object(
  'id', 'legacy-emoji', 'name', 'Emoji', 'assetId', NULL, 'emoji', ?1,
  'columns', 1, 'delays', json_array(100), 'scale', 1, 'x', 0, 'y', 0,
  'tint', NULL, 'poster', 0, 'revision', 1))
)sql";

tl::expected<void, std::string> backfill_search_text(sql::Connection& connection) {
  auto select = QUILLET_TRY(connection.prepare("SELECT rowid, document_json FROM pages ORDER BY rowid"));
  auto update = QUILLET_TRY(connection.prepare("UPDATE pages SET search_text = ?1 WHERE rowid = ?2"));
  while (QUILLET_TRY(select.step())) {
    const std::int64_t rowid = select.column_int64(0);
    // A page whose document yields an error here ends the whole upgrade with that error; it is not
    // skipped.
    const std::string text = QUILLET_TRY(search_text_of_json(select.column_text_view(1)));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before both binds.
    update.reset();
    QUILLET_TRY(update.bind(1, text));
    QUILLET_TRY(update.bind(2, rowid));
    QUILLET_TRY(update.run());
  }
  return {};
}

tl::expected<void, std::string> carry_over_appearance_icon(sql::Connection& connection) {
  auto select = QUILLET_TRY(connection.prepare(kSelectLegacyIcon));
  if (!QUILLET_TRY(select.step())) return {};
  // Column 1 holds the name json_type gives the value, not the value itself: a JSON string answers
  // "text", the number 5 answers "integer". For malformed JSON the kind is NULL, so the first test
  // already ends the carry-over, as a success without a row.
  if (select.column_type(0) != sql::ColumnType::text || select.column_text_view(1) != "text") return {};
  const std::string kind = select.column_text(0);
  const std::string value = select.column_text(2);
  // kind and value own their text, so the statement can be dropped here, which ends the read of
  // appearance before the insert.
  select = sql::Statement();

  std::string_view insert_sql;
  if (kind == "asset") {
    insert_sql = kInsertAssetIcon;
  } else if (kind == "emoji" && emoji::is_emoji(value)) {
    insert_sql = kInsertEmojiIcon;
  } else {
    return {};
  }
  auto insert = QUILLET_TRY(connection.prepare(insert_sql));
  // Both inserts take the value as their single parameter ?1, so one bind serves either.
  QUILLET_TRY(insert.bind(1, value));
  return insert.run();
}

// Must run after the step's SQL and data work, inside the same transaction: user_version is rolled
// back along with the tables, so a failed step can't leave its number behind.
tl::expected<void, std::string> record_step(sql::Connection& connection, std::int32_t step) {
  auto insert = QUILLET_TRY(connection.prepare("INSERT INTO schema_migrations (version) VALUES (?1)"));
  QUILLET_TRY(insert.bind(1, step));
  QUILLET_TRY(insert.run());
  // A pragma takes no parameters; the number is ours.
  return connection.execute("PRAGMA user_version = " + std::to_string(step));
}

}  // namespace

tl::expected<std::int64_t, std::string> count_user_tables(sql::Connection& connection) {
  // substr compares the prefix literally; in a LIKE pattern the underscore would match any
  // character.
  const auto count = QUILLET_TRY(connection.query_int64(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_'"));
  return count.value_or(0);
}

tl::expected<std::int32_t, std::string> read_user_version(sql::Connection& connection) {
  return static_cast<std::int32_t>(QUILLET_TRY(connection.query_int64("PRAGMA user_version")).value_or(0));
}

// Opens no transaction of its own, so the caller must hold one for the steps to succeed or fail
// together. With stored_version 5, steps 6 and 7 run; with 7, none do and the call succeeds.
tl::expected<void, std::string> apply_schema_steps(sql::Connection& connection, std::int32_t stored_version) {
  for (std::int32_t step = 1; step <= kSchemaVersion; ++step) {
    if (step <= stored_version) continue;
    QUILLET_TRY(connection.execute(kStepSql[static_cast<std::size_t>(step - 1)]));
    if (step == 3) QUILLET_TRY(backfill_search_text(connection));
    if (step == 7) QUILLET_TRY(carry_over_appearance_icon(connection));
    QUILLET_TRY(record_step(connection, step));
  }
  return {};
}

tl::expected<void, std::string> upgrade_schema(sql::Connection& connection, std::int32_t stored_version) {
  // An immediate transaction takes the write lock before the first step, not midway through. An
  // error in any step returns before commit is reached.
  auto transaction = QUILLET_TRY(sql::Transaction::begin_immediate(connection));
  QUILLET_TRY(apply_schema_steps(connection, stored_version));
  return transaction.commit();
}

}  // namespace quillet::storage
