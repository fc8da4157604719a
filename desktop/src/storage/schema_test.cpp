// Schema upgrades from fixture databases at every earlier version: the tables and rows they
// end with, the carry-over of the old icon, and failed upgrades that leave the file untouched.
#include "storage/schema.hpp"

#include <gtest/gtest.h>

#include "storage/document.hpp"
#include "storage/storage.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::storage {
namespace {

using test_support::file_bytes;
using test_support::Journal;
using test_support::TempDir;

constexpr std::string_view kAssetId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The exact text describe_schema must give for a new file and for an upgraded one, so a schema
// change has to be repeated here. Columns added by later steps stand last in their table, since
// ADD COLUMN appends. KEY2 marks the second column of a composite key. The three checks on pages
// are those on revision, state and deleted_from.
constexpr std::string_view kFreshSchema = R"(appearance
  id INTEGER KEY1
  revision INTEGER NOT NULL
  json TEXT NOT NULL
appearance_asset_refs
  id INTEGER KEY1
  asset_id TEXT NOT NULL
  fk asset_id -> assets(asset_id) on delete NO ACTION
assets
  asset_id TEXT KEY1
  mime TEXT NOT NULL
  bytes INTEGER NOT NULL
  orphan_since INTEGER
  index (auto) unique (asset_id)
file_refs
  ref_id TEXT KEY1
  path TEXT NOT NULL
  path_key TEXT NOT NULL
  name TEXT NOT NULL
  index (auto) unique (ref_id)
  index (auto) unique (path_key)
icon_assets
  asset_id TEXT KEY1
  fk asset_id -> assets(asset_id) on delete CASCADE
  index (auto) unique (asset_id)
icon_library
  id TEXT KEY1
  asset_id TEXT
  json TEXT NOT NULL
  fk asset_id -> assets(asset_id) on delete NO ACTION
  index (auto) unique (id)
icon_sheets
  asset_id TEXT KEY1
  json TEXT NOT NULL
  fk asset_id -> assets(asset_id) on delete CASCADE
  index (auto) unique (asset_id)
page_asset_refs
  page_id TEXT NOT NULL KEY1
  asset_id TEXT NOT NULL KEY2
  fk asset_id -> assets(asset_id) on delete NO ACTION
  fk page_id -> pages(page_id) on delete NO ACTION
  index (auto) unique (page_id,asset_id)
page_file_refs
  page_id TEXT NOT NULL KEY1
  ref_id TEXT NOT NULL KEY2
  fk page_id -> pages(page_id) on delete CASCADE
  fk ref_id -> file_refs(ref_id) on delete NO ACTION
  index (auto) unique (page_id,ref_id)
pages
  page_id TEXT KEY1
  schema_version INTEGER NOT NULL
  revision INTEGER NOT NULL
  title TEXT NOT NULL
  document_json TEXT NOT NULL
  position INTEGER NOT NULL
  state TEXT NOT NULL DEFAULT 'daily'
  archived_at INTEGER
  deleted_at INTEGER
  deleted_from TEXT
  search_text TEXT NOT NULL DEFAULT ''
  modified_at INTEGER NOT NULL DEFAULT 0
  index pages_collection (state,position)
  index (auto) unique (page_id)
retired_pages
  page_id TEXT KEY1
  index (auto) unique (page_id)
schema_migrations
  version INTEGER KEY1
settings
  id INTEGER KEY1
  json TEXT NOT NULL
appearance checks 1
appearance_asset_refs checks 1
pages checks 3
settings checks 1
)";

// Its search text is "a\nb\nc": the second paragraph and the hard break inside it each start a new
// line.
constexpr std::string_view kDocA =
    R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},)"
    R"({"type":"paragraph","content":[{"type":"text","text":"b"},{"type":"hardBreak"},{"type":"text","text":"c"}]}]})";
// Its search text is "标题\nitem", which takes in a heading and a paragraph nested two levels deep
// in a list.
constexpr std::string_view kDocB =
    R"({"type":"doc","content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"标题"}]},)"
    R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"item"}]}]}]}]})";

// Runs `body` with the connection of an open store, failing the test when it is unavailable.
template <class F>
void with_store(Storage& storage, F body) {
  auto ran = storage.run([&](OpenStore& store) -> tl::expected<void, std::string> {
    body(store.connection);
    return {};
  });
  // A failed ASSERT returns from this helper only, so the calling test goes on with whatever
  // follows the call.
  ASSERT_TRUE(ran) << ran.error();
}

// Gives one string per row with columns joined by "|" and SQL NULL written as NULL, for example
// "page-a|3|0". A stored text of "NULL" would look the same.
std::vector<std::string> column_texts(sql::Connection& db, std::string_view query) {
  std::vector<std::string> out;
  auto select = db.prepare(query);
  EXPECT_TRUE(select) << select.error();
  // EXPECT_TRUE doesn't stop the function, so the loop tests select again; a query that failed to
  // prepare yields an empty list.
  while (select && *select->step()) {
    std::string row;
    for (int i = 0; i < select->column_count(); ++i) {
      if (i > 0) row += "|";
      row += select->column_is_null(i) ? "NULL" : select->column_text(i);
    }
    out.push_back(row);
  }
  return out;
}

TEST(Schema, FreshFileGetsEveryStepInOneUpgrade) {
  TempDir root;
  Storage storage = open_notes_database(root.path());
  ASSERT_EQ(storage.unavailable_text(), std::nullopt);
  with_store(storage, [](sql::Connection& db) {
    EXPECT_EQ(test_support::describe_schema(db), kFreshSchema);
    EXPECT_EQ(read_user_version(db).value(), 7);
    EXPECT_EQ(column_texts(db, "SELECT version FROM schema_migrations ORDER BY version"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    // The steps seed no rows of their own. icon_library stays empty too, because step 7 finds no
    // appearance row to carry over.
    for (auto table : {"pages", "assets", "settings", "appearance", "icon_library", "file_refs"}) {
      EXPECT_EQ(db.query_int64(std::string("SELECT count(*) FROM ") + table)->value(), 0) << table;
    }
    EXPECT_EQ(db.query_text("PRAGMA journal_mode")->value(), "wal");
    EXPECT_EQ(db.query_int64("PRAGMA foreign_keys")->value(), 1);
    EXPECT_EQ(db.query_int64("PRAGMA synchronous")->value(), 2);  // FULL
    EXPECT_EQ(db.query_int64("PRAGMA wal_autocheckpoint")->value(), 256);
  });
}

class UpgradeFrom : public ::testing::TestWithParam<int> {};

TEST_P(UpgradeFrom, EndsAtVersionSevenWithRowsKept) {
  const int version = GetParam();
  TempDir root;
  {
    // The enclosing block closes this connection before open_notes_database opens the same file.
    auto db = test_support::make_database(root.path() / "quillet.db", version);
    if (version >= 1) {
      // The numbers after the id are revision and position, which come back below as "page-a|3|0".
      // The text "stored a" matters only from version 3 on, where search_text already exists and
      // step 3 no longer runs.
      test_support::insert_page(db, version, "page-a", 3, 0, "A", kDocA, "stored a");
      test_support::insert_page(db, version, "page-b", 9, 5, "B", kDocB, "stored b");
      test_support::insert_asset(db, kAssetId);
    }
    // The appearance table exists only from step 4. The icon names the asset inserted above, so
    // step 7 finds it and adds one library entry.
    if (version >= 4) {
      test_support::insert_appearance(db, std::string(R"({"version":1,"icon":{"kind":"asset","value":")") +
                                         std::string(kAssetId) + "\"}}");
    }
  }
  Storage storage = open_notes_database(root.path());
  ASSERT_EQ(storage.unavailable_text(), std::nullopt);
  with_store(storage, [&](sql::Connection& db) {
    // Comparing against the same text as for a new file proves that the starting version leaves no
    // trace in column order, indexes or checks.
    EXPECT_EQ(test_support::describe_schema(db), kFreshSchema);
    EXPECT_EQ(read_user_version(db).value(), 7);
    EXPECT_EQ(column_texts(db, "SELECT version FROM schema_migrations ORDER BY version"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    if (version == 0) {
      EXPECT_EQ(db.query_int64("SELECT count(*) FROM pages")->value(), 0);
      // Leaves only the lambda. A version 0 file had no tables to fill, so there are no rows to
      // compare.
      return;
    }
    // Step 3 derives the search text only when it runs; a later file keeps what it stored.
    const bool derived = version < 3;
    // The closing 0 is modified_at. Files below version 6 get it from the default in step 6, so an
    // upgrade doesn't stamp old pages with the current time.
    EXPECT_EQ(column_texts(db,
                           "SELECT page_id, revision, position, state, archived_at, deleted_at, deleted_from,"
                           " search_text, modified_at FROM pages ORDER BY position"),
              (std::vector<std::string>{
                  std::string("page-a|3|0|daily|NULL|NULL|NULL|") + (derived ? "a\nb\nc" : "stored a") + "|0",
                  std::string("page-b|9|5|daily|NULL|NULL|NULL|") + (derived ? "标题\nitem" : "stored b") + "|0"}));
    EXPECT_EQ(column_texts(db, "SELECT asset_id, orphan_since FROM assets"),
              (std::vector<std::string>{std::string(kAssetId) + "|NULL"}));
    // Only files that already had an appearance row carry its icon over.
    EXPECT_EQ(db.query_int64("SELECT count(*) FROM icon_library")->value(), version >= 4 ? 1 : 0);
  });
}

// Range leaves out its upper bound, so this runs versions 0 to 6. Version 7 has a test of its own,
// since nothing is upgraded there.
INSTANTIATE_TEST_SUITE_P(Versions, UpgradeFrom, ::testing::Range(0, 7));

TEST(Schema, AtVersionSevenNoStepRuns) {
  TempDir root;
  { auto db = test_support::make_database(root.path() / "quillet.db", 7); }
  Storage storage = open_notes_database(root.path());
  ASSERT_EQ(storage.unavailable_text(), std::nullopt);
  with_store(storage, [](sql::Connection& db) {
    // A repeated step 1 would fail on the existing pages table and make the store unavailable, so
    // an open store with seven recorded versions shows that no step ran again.
    EXPECT_EQ(db.query_int64("SELECT count(*) FROM schema_migrations")->value(), 7);
    EXPECT_FALSE(db.in_transaction());
  });
}

struct CarryCase {
  const char* name;
  std::string appearance;  // empty: no appearance row
  std::vector<std::string> expected;  // id|asset_id|json
};

// value_json is pasted in as raw JSON, so the caller supplies the quotes of a string. That also
// lets a case pass the bare number 5.
std::string icon_json(std::string_view kind, std::string_view value_json) {
  return std::string(R"({"version":1,"material":"black","icon":{"kind":")") + std::string(kind) +
         R"(","value":)" + std::string(value_json) + "}}";
}

// Matches the "id|asset_id|json" form of column_texts. The missing asset shows up twice, as NULL
// for the SQL column and as null inside the JSON. Key order follows the argument order of
// json_object in kInsertEmojiIcon, so reordering those arguments breaks this text.
std::string emoji_entry(std::string_view emoji) {
  return std::string(R"(legacy-emoji|NULL|{"id":"legacy-emoji","name":"Emoji","assetId":null,"emoji":")") +
         std::string(emoji) +
         R"(","columns":1,"delays":[100],"scale":1,"x":0,"y":0,"tint":null,"poster":0,"revision":1})";
}

// The rejected cases stop at different points. Malformed JSON and an icon that isn't an object
// give a NULL kind, and the number 5 fails the json_type test. "ab", two emoji and a lone skin
// tone are turned down by is_emoji, and "builtin" matches no branch. "asset gone" gets as far as
// the insert, which then selects no row. In all of them the upgrade still succeeds.
TEST(Schema, StepSevenCarriesOverOnlyUsableIcons) {
  const std::string asset(kAssetId);
  // Has the same 64-character length as kAssetId but is not inserted into assets, so only the
  // lookup can reject it.
  const std::string missing_asset(64, 'f');
  const std::vector<CarryCase> cases = {
      {"asset",
       icon_json("asset", "\"" + asset + "\""),
       {asset + "|" + asset + R"(|{"id":")" + asset + R"(","name":"原有图标","assetId":")" + asset +
        R"(","emoji":null,"columns":1,"delays":[100],"scale":1,"x":0,"y":0,"tint":null,"poster":0,"revision":1})"}},
      {"asset gone", icon_json("asset", "\"" + missing_asset + "\""), {}},
      {"emoji", icon_json("emoji", "\"\u2764\uFE0F\""), {emoji_entry("\u2764\uFE0F")}},
      {"emoji without selector", icon_json("emoji", "\"\u2764\""), {emoji_entry("\u2764")}},
      {"emoji with skin tone", icon_json("emoji", "\"\U0001F44D\U0001F3FD\""), {emoji_entry("\U0001F44D\U0001F3FD")}},
      {"emoji is plain text", icon_json("emoji", "\"ab\""), {}},
      {"two emoji", icon_json("emoji", "\"\u2764\uFE0F\u2764\uFE0F\""), {}},
      {"lone skin tone", icon_json("emoji", "\"\U0001F3FB\""), {}},
      {"emoji not a text", icon_json("emoji", "5"), {}},
      {"asset id with quotes stays data",
       icon_json("asset", R"("it's \"odd\"")"),
       {R"(it's "odd"|it's "odd"|{"id":"it's \"odd\"","name":"原有图标","assetId":"it's \"odd\"",)"
        R"("emoji":null,"columns":1,"delays":[100],"scale":1,"x":0,"y":0,"tint":null,"poster":0,"revision":1})"}},
      {"builtin", icon_json("builtin", "\"note\""), {}},
      {"malformed appearance", R"({"icon":{"kind":"asset","value":)", {}},
      {"icon not an object", R"({"icon":"asset"})", {}},
      {"no appearance row", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    {
      // Starting at version 6 leaves step 7 as the only step to run, so each result comes from the
      // carry-over alone.
      auto db = test_support::make_database(root.path() / "quillet.db", 6);
      test_support::insert_asset(db, asset);
      // Lets the case with quotes in its id find a matching asset. The id must come back unchanged
      // in both columns and escaped as \" inside the JSON.
      test_support::insert_asset(db, "it's \"odd\"");
      if (!c.appearance.empty()) test_support::insert_appearance(db, c.appearance);
    }
    Storage storage = open_notes_database(root.path());
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
    with_store(storage, [&](sql::Connection& db) {
      EXPECT_EQ(column_texts(db, "SELECT id, asset_id, json FROM icon_library"), c.expected);
      EXPECT_EQ(db.query_int64("SELECT count(*) FROM pages")->value(), 0);
      // The appearance row itself is never rewritten by the upgrade.
      if (!c.appearance.empty()) {
        EXPECT_EQ(db.query_text("SELECT json FROM appearance")->value(), c.appearance);
      }
    });
  }
}

// prepare fills a database made at the given version and plants the cause of the failure.
// expected_text is a function, so the message is produced only when the result is checked.
struct FailedUpgrade {
  const char* name;
  int version;
  Journal journal;
  std::function<void(sql::Connection&)> prepare;
  std::function<std::string()> expected_text;
  // Written by a process that ended without closing: every commit still waits in the -wal.
  bool pending_wal = false;
};

// Each case fails after part of the work is done, so the rollback has something to undo. From
// version 1, step 2 is already recorded when step 3 fails. From version 6, step 7 has created
// icon_library before it meets the existing icon_sheets.
TEST(Schema, FailedUpgradeLeavesTheFileByteForByte) {
  const std::string not_json = "{\"type\":\"doc\",";
  const std::vector<FailedUpgrade> cases = {
      {"document not JSON (WAL file)", 2, Journal::wal,
       [&](sql::Connection& db) {
         // This page is inserted first and so has the lower rowid. The back-fill updates it before
         // it reaches the bad one, and that update must be undone as well.
         test_support::insert_page(db, 2, "good", 1, 0, "ok", kDocA);
         test_support::insert_page(db, 2, "bad", 1, 1, "bad", not_json);
       },
       [&] { return search_text_of_json(not_json).error(); }},
      {"document not JSON (rollback-journal file)", 1, Journal::rollback,
       [&](sql::Connection& db) { test_support::insert_page(db, 1, "bad", 1, 0, "bad", not_json); },
       [&] { return search_text_of_json(not_json).error(); }},
      {"a later step's table exists", 6, Journal::rollback,
       [](sql::Connection& db) {
         test_support::insert_page(db, 6, "p", 1, 0, "p", kDocA, "a");
         // The column list doesn't matter: the name alone makes the CREATE TABLE in step 7 fail,
         // with SQLite's own message expected below.
         test_support::exec(db, "CREATE TABLE icon_sheets (x)");
       },
       [] { return std::string("table icon_sheets already exists"); }},
      {"document not JSON (log pending)", 2, Journal::wal,
       [&](sql::Connection& db) {
         test_support::insert_page(db, 2, "good", 1, 0, "ok", kDocA);
         test_support::insert_page(db, 2, "bad", 1, 1, "bad", not_json);
       },
       [&] { return search_text_of_json(not_json).error(); }, true},
      {"a later step's table exists (log pending)", 6, Journal::wal,
       [](sql::Connection& db) {
         test_support::insert_page(db, 6, "p", 1, 0, "p", kDocA, "a");
         test_support::exec(db, "CREATE TABLE icon_sheets (x)");
       },
       [] { return std::string("table icon_sheets already exists"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto path = root.path() / "quillet.db";
    const auto wal = root.path() / "quillet.db-wal";
    if (c.pending_wal) {
      test_support::leave_pending_wal([&] {
        auto db = test_support::make_database(path, c.version, c.journal);
        // Turns off automatic checkpoints, so no commit made by prepare is moved from the -wal
        // into the main file.
        test_support::exec(db, "PRAGMA wal_autocheckpoint = 0");
        c.prepare(db);
        // The connection is handed back still open. Closing the last connection to a WAL database
        // checkpoints the log and deletes it, which would leave nothing pending.
        return db;
      });
    } else {
      auto db = test_support::make_database(path, c.version, c.journal);
      c.prepare(db);
    }
    // Taken once the fixture is finished and before the store is opened, so any difference later
    // comes from the failed upgrade.
    const auto before = file_bytes(path);
    ASSERT_TRUE(before);
    const auto wal_before = file_bytes(wal);
    if (c.pending_wal) {
      // Without this check a fixture that left no log would pass as a pending case without testing
      // one.
      ASSERT_TRUE(wal_before && !wal_before->empty());
    }
    Storage storage = open_notes_database(root.path());
    // The text of the failing step must reach the store unchanged, with nothing added around it.
    // The file checks below run while storage is still in scope, so cleanup can't be left to its
    // destructor.
    EXPECT_EQ(storage.unavailable_text(), c.expected_text());
    // The comparison covers the file header, where SQLite records WAL mode. A rollback-journal
    // file must therefore not be switched to WAL by an open that fails.
    EXPECT_EQ(file_bytes(path), before);
    // A clean file has no -wal before or after; a pending one keeps its bytes.
    EXPECT_TRUE(file_bytes(wal) == wal_before) << "quillet.db-wal changed, removed or left behind";
    EXPECT_FALSE(std::filesystem::exists(root.path() / "quillet.db-journal"));
    // The assets directory must not be created when the upgrade fails either.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "assets"));
  }
}

}  // namespace
}  // namespace quillet::storage
