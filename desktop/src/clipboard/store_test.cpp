// The history database and store against real files: opening with its refusals and schema
// steps, recognition of stored content, trimming, lists, use marking, selections and the limit.
#include "clipboard/store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/formats.hpp"
#include "clipboard/testing/utf16.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::clipboard_history {
namespace {

namespace fs = std::filesystem;
using storage::test_support::exec;
using storage::test_support::file_bytes;

using test_support::utf16z;

// Runs the store's functions against real databases in temporary directories, then reads the
// outcome back through those functions or through raw SQL on the same connection. A History
// fixture ties a directory to an OpenStore, and small helpers turn a string into the format bytes
// and the capture description that record_clipboard_capture takes together. entries_table_list
// works out a list straight from the entries table, and expect_lists_as_entries_table compares it
// with list_history_entries, which is how rebuilds, trimming and outside writes are checked. Many
// refusals are matched on their exact text, so rewording such a message in the store means
// changing it here too.
FormatList text_formats(std::string_view text) { return {{"CF_UNICODETEXT", utf16z(text)}}; }

HistoryCapture text_capture(std::string_view text) { return {std::string(text), "text", {}, {}, {}}; }

// Constructing it only sets the data root. The database is opened by the first db() call, so a
// test can first put a file of its own at db_path() and have that one opened.
struct History {
  History() { store.data_root = dir.path(); }
  fs::path db_path() const { return dir.path() / "clipboard-history" / "history.db"; }
  Connection& db() { return *open_clipboard_history(store).value(); }
  // Captures share the time 1000 unless told otherwise. That does not disturb the list order,
  // which follows sort_order and not copied_at.
  std::int64_t record(std::string_view text, std::int64_t now = 1000) {
    return record_clipboard_capture(db(), text_formats(text), text_capture(text), now).value();
  }
  // The default of 5000 is the largest count a list accepts, so it returns whatever the history
  // holds.
  std::vector<std::int64_t> listed_ids(std::string_view query = "", std::uint32_t count = 5000) {
    std::vector<std::int64_t> ids;
    const auto list = list_history_entries(db(), query, count).value();
    for (const auto& entry : list.entries) ids.push_back(entry.id);
    return ids;
  }
  // Declared before store, so it is destroyed after it: the store goes away while its directory
  // object still exists.
  storage::test_support::TempDir dir;
  storage::OpenStore store;
};

// The list as the entries table itself answers it: each whole text cut by substr(), the filter
// by instr() over lower(); what the list table must reproduce.
HistoryList entries_table_list(Connection& db, std::string_view query, std::uint32_t count) {
  HistoryList list;
  // The count is that of the whole history, not of the rows matching the query: three entries with
  // one match still report 3.
  const auto settings = read_history_limit(db).value();
  list.limit = settings.limit;
  list.count = settings.count;
  // substr() counts characters on text, not bytes, so 240 means 240 characters however many bytes
  // each takes. SQLite's built-in lower() folds ASCII letters only, which makes the filter
  // case-sensitive for letters such as É.
  auto select = db.prepare(
                      "SELECT id, substr(text, 1, 240), copied_at, used_at, sort_order, kind, files, width, height"
                      " FROM entries WHERE instr(lower(text), lower(?1)) > 0 ORDER BY sort_order DESC LIMIT ?2")
                    .value();
  EXPECT_TRUE(select.bind(1, query));
  EXPECT_TRUE(select.bind(2, static_cast<std::int64_t>(count)));
  while (select.step().value()) {
    HistoryEntry entry;
    entry.id = select.column_int64(0);
    entry.text = select.column_text(1);
    entry.copied_at = select.column_int64(2);
    if (!select.column_is_null(3)) entry.used_at = select.column_int64(3);
    entry.order = select.column_int64(4);
    entry.kind = select.column_text(5);
    entry.files = read_string_list_json(select.column_text(6)).value();
    // Dimensions are set only when both columns hold a value; otherwise the field stays empty, as
    // for text entries.
    if (!select.column_is_null(7) && !select.column_is_null(8)) {
      entry.dimensions = HistoryEntry::Dimensions{static_cast<std::uint32_t>(select.column_int64(7)),
                                                  static_cast<std::uint32_t>(select.column_int64(8))};
    }
    list.entries.push_back(std::move(entry));
  }
  return list;
}

// Every list, filtered or not and at several lengths, reads as the entries table answers it.
void expect_lists_as_entries_table(Connection& db, const char* when) {
  // The queries cover no filter, an ASCII letter, a multi-byte character, a word whose case
  // differs from the stored text and a word that matches nothing. The counts 3 and 1 show that the
  // cut is made after filtering and ordering.
  for (const char* query : {"", "x", "中", "ENTRY", "absent"}) {
    for (const std::uint32_t count : {5000u, 3u, 1u}) {
      // Comparing the written form checks what write_history_list puts out in one step, and a
      // mismatch prints both lists.
      EXPECT_EQ(write_history_list(list_history_entries(db, query, count).value()),
                write_history_list(entries_table_list(db, query, count)))
          << when << ", query \"" << query << "\", count " << count;
    }
  }
}

TEST(HistoryDatabase, FreshRootGetsVersionTwoWithTheConfigRow) {
  History h;
  Connection& db = h.db();
  EXPECT_EQ(db.query_int64("PRAGMA user_version")->value(), 2);
  EXPECT_EQ(db.query_text("SELECT id || ',' || max_entries || ',' || serial FROM config")->value(), "1,500,0");
  EXPECT_EQ(db.query_int64("SELECT count(*) FROM entries")->value(), 0);
  EXPECT_EQ(db.query_text("PRAGMA journal_mode")->value(), "wal");
  // SQLite keeps this setting per connection, not in the file, so it has to be switched on at
  // open. The ON DELETE CASCADE from entries to their formats does nothing without it.
  EXPECT_EQ(db.query_int64("PRAGMA foreign_keys")->value(), 1);
  // 2 is SQLite's FULL level, which in WAL mode syncs the log at each commit.
  EXPECT_EQ(db.query_int64("PRAGMA synchronous")->value(), 2);
  EXPECT_EQ(db.query_int64("PRAGMA wal_autocheckpoint")->value(), 256);
#ifndef _WIN32
  // POSIX modes; Windows keeps a file private by its folder's access list.
  EXPECT_EQ(fs::status(h.db_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
  // The same connection on every later call.
  EXPECT_EQ(&h.db(), &db);
}

TEST(HistoryDatabase, VersionOneFileGainsTheSecondStepOnly) {
  History h;
  fs::create_directories(h.db_path().parent_path());
  {
    // The inner scope closes this connection before the store opens the file.
    auto db = Connection::open(h.db_path().string()).value();
    // The entries table has no kind, files or size columns yet. The config row has serial 1, equal
    // to the one sort_order in use, and a limit of 700 that differs from the default 500, so a
    // config row written afresh would show.
    exec(db,
         "CREATE TABLE config (id INTEGER PRIMARY KEY CHECK(id=1), max_entries INTEGER NOT NULL"
         " CHECK(max_entries BETWEEN 100 AND 5000), serial INTEGER NOT NULL CHECK(serial>=0));"
         "INSERT INTO config VALUES (1, 700, 1);"
         "CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, fingerprint BLOB NOT NULL, text TEXT NOT NULL,"
         " copied_at INTEGER NOT NULL, used_at INTEGER, sort_order INTEGER NOT NULL UNIQUE);"
         "CREATE INDEX entries_fingerprint ON entries(fingerprint);"
         "CREATE TABLE formats (entry_id INTEGER NOT NULL REFERENCES entries(id) ON DELETE CASCADE,"
         " name TEXT NOT NULL, bytes BLOB NOT NULL, PRIMARY KEY(entry_id, name));"
         "INSERT INTO entries VALUES (1, x'00', 'old', 5, NULL, 1);"
         "PRAGMA user_version = 1;");
  }
  // h.db() opens the file here and brings it up to version 2. The old row must come out as plain
  // text without files or dimensions, and the limit of 700 must survive.
  const auto list = list_history_entries(h.db(), "", 10).value();
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.limit, 700u);
  EXPECT_EQ(list.entries[0].kind, "text");
  EXPECT_TRUE(list.entries[0].files.empty());
  EXPECT_EQ(list.entries[0].dimensions, std::nullopt);
  EXPECT_EQ(h.db().query_int64("PRAGMA user_version")->value(), 2);
}

// A file written without the list table, or with one that went out of step past its
// triggers, lists from the entries again once opened.
TEST(HistoryDatabase, TheListTableIsMadeAgainUnlessItIsInStep) {
  // Each change puts the list table out of step in another way. Comparing row counts alone would
  // miss two of them: the stale preview and the copied_at write after the dropped trigger both
  // leave four rows. The last case keeps the table's name but gives it a column that fits nothing.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"written without it",
       "DROP TRIGGER entry_list_insert; DROP TRIGGER entry_list_update; DROP TRIGGER entry_list_delete;"
       " DROP TABLE entry_list;"},
      {"rows missing", "DELETE FROM entry_list WHERE rowid % 2 = 0"},
      {"a stale row", "UPDATE entry_list SET preview = 'stale' WHERE entry_id = 2"},
      {"a row too many", "INSERT INTO entry_list VALUES (999, 999, 'ghost', 1, NULL, 'text', '[]', NULL, NULL)"},
      {"a write past a dropped trigger", "DROP TRIGGER entry_list_update; UPDATE entries SET copied_at = 7"},
      {"another shape", "DROP TABLE entry_list; CREATE TABLE entry_list (x)"},
  };
  for (const auto& [what, change] : cases) {
    storage::test_support::TempDir dir;
    {
      storage::OpenStore store;
      store.data_root = dir.path();
      auto& db = *open_clipboard_history(store).value();
      for (int i = 0; i < 4; ++i) {
        // The 中 is character 251, past the 240 kept as preview. The query "中" therefore finds
        // these entries only if the filter looks at the whole text and not at the preview.
        const std::string text = std::string(250, 'a' + i) + "中";
        ASSERT_TRUE(record_clipboard_capture(db, text_formats(text), text_capture(text), i));
      }
    }
    {
      auto db = Connection::open((dir.path() / "clipboard-history" / "history.db").string()).value();
      exec(db, change);
    }
    // A second OpenStore is needed because one that is already open hands back the connection it
    // has, and the changed file would not be opened anew.
    storage::OpenStore store;
    store.data_root = dir.path();
    auto& db = *open_clipboard_history(store).value();
    EXPECT_EQ(db.query_int64("PRAGMA user_version")->value(), 2) << what;
    // Four captures were made, so four rows are right in each case, whether the change removed
    // rows, added one or replaced the table.
    EXPECT_EQ(db.query_int64("SELECT count(*) FROM entry_list")->value(), 4) << what;
    expect_lists_as_entries_table(db, what);
    // Its triggers are back: the next capture is listed.
    ASSERT_TRUE(record_clipboard_capture(db, text_formats("new"), text_capture("new"), 9));
    EXPECT_EQ(list_history_entries(db, "", 1).value().entries.at(0).text, "new") << what;
    expect_lists_as_entries_table(db, what);
  }
}

TEST(HistoryDatabase, UnusableFilesAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"newer version",
       [](const fs::path& p) {
         // One above the version this store writes, which is 2.
         auto db = Connection::open(p.string()).value();
         exec(db, "PRAGMA user_version = 3");
       },
       "剪贴板历史来自较新版本"},
      {"foreign tables",
       [](const fs::path& p) {
         // user_version stays at 0 here, so it is the unknown table, not a version that is too
         // high, that has to cause the refusal.
         auto db = Connection::open(p.string()).value();
         exec(db, "CREATE TABLE mine (x)");
       },
       "无法识别剪贴板历史版本；原文件已保留"},
      // Not a database at all: the quick check itself fails with SQLite's own text.
      {"garbage bytes",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << std::string(8192, '\x5a');
       },
       "file is not a database"},
  };
  for (const auto& c : cases) {
    History h;
    fs::create_directories(h.db_path().parent_path());
    c.make(h.db_path());
    const auto before = file_bytes(h.db_path());
    EXPECT_EQ(open_clipboard_history(h.store).error(), c.text) << c.what;
    EXPECT_EQ(file_bytes(h.db_path()), before) << c.what;
    // Asked again in the same run: the same text, and the file still not touched.
    fs::remove(h.db_path());
    // The refusal is remembered in the store. With the file removed, a second attempt to open it
    // would show, either as a different answer or as a newly created file.
    EXPECT_EQ(open_clipboard_history(h.store).error(), c.text) << c.what;
    EXPECT_FALSE(fs::exists(h.db_path())) << c.what;
  }
}

TEST(HistoryDatabase, DamagedFileFailsTheQuickCheckUnchanged) {
  History h;
  fs::create_directories(h.db_path().parent_path());
  {
    auto db = Connection::open(h.db_path().string()).value();
    // The page size only takes effect if set before the first table is created. Small pages spread
    // the index over many of them, so there are whole index pages to damage.
    exec(db, "PRAGMA page_size = 1024; CREATE TABLE t (x); CREATE INDEX t_x ON t(x);");
    for (int i = 0; i < 200; ++i) exec(db, "INSERT INTO t VALUES (randomblob(100))");
  }
  // Scramble the index's pages (the last ones) but keep the header readable.
  auto bytes = file_bytes(h.db_path()).value();
  // Overwrites the last four 1024-byte pages except for the final 100 bytes. The 200 rows of 100
  // bytes make the file well over 4096 bytes, so the subtraction cannot wrap around.
  for (std::size_t i = bytes.size() - 4096; i < bytes.size() - 100; ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(h.db_path(), std::ios::binary | std::ios::trunc) << bytes;
  const auto error = open_clipboard_history(h.store).error();
  // Either text is right: the check may run and report damage, or SQLite may stop with its own
  // error while reading the pages.
  EXPECT_TRUE(error == "剪贴板历史损坏；原文件已保留" || error == "database disk image is malformed") << error;
  EXPECT_EQ(file_bytes(h.db_path()), bytes);
}

TEST(HistoryStore, SameContentIsOneEntryMovedToTheTop) {
  History h;
  // The two captures differ in the order of their formats and in the bytes after the text's
  // terminator. Neither may count when content is recognized, or the second capture would become a
  // new entry.
  const FormatList first = {{"CF_UNICODETEXT", utf16z("same") + "junk"}, {"HTML Format", "<i>same</i>"}};
  const FormatList again = {{"HTML Format", "<i>same</i>"}, {"CF_UNICODETEXT", utf16z("same") + "othr"}};
  HistoryCapture capture{"same", "rich", {}, "png", Dimensions{3, 4}};
  const auto id = record_clipboard_capture(h.db(), first, capture, 1000).value();
  ASSERT_TRUE(mark_history_entries_used(h.db(), std::vector<std::int64_t>{id}, 1500));
  const auto other = h.record("other");
  EXPECT_EQ(h.listed_ids(), (std::vector<std::int64_t>{other, id}));

  // A repeated capture returns the existing id and changes only its place and copied_at. The text
  // "ignored" and kind "text" passed here are dropped, and the earlier use time of 1500 stays.
  EXPECT_EQ(record_clipboard_capture(h.db(), again, text_capture("ignored"), 2000).value(), id);
  EXPECT_EQ(h.listed_ids(), (std::vector<std::int64_t>{id, other}));
  const auto entry = list_history_entries(h.db(), "", 1).value().entries.at(0);
  EXPECT_EQ(entry.copied_at, 2000);
  EXPECT_EQ(entry.used_at, 1500);
  EXPECT_EQ(entry.text, "same");
  EXPECT_EQ(entry.kind, "rich");
  EXPECT_EQ(entry.dimensions, (HistoryEntry::Dimensions{3, 4}));
  // The first capture's bytes are kept, tail included.
  const auto stored = read_history_formats(h.db(), id).value();
  EXPECT_EQ(stored.at(0).name, "CF_UNICODETEXT");
  EXPECT_EQ(stored.at(0).bytes, utf16z("same") + "junk");
  EXPECT_EQ(read_history_thumbnail(h.db(), id).value(), "png");
}

TEST(HistoryStore, TheCaptureAboveTheLimitDeletesTheOldestWithItsRows) {
  History h;
  HistoryCapture image{"", "image", {}, "thumb", Dimensions{1, 1}};
  // This entry and the 499 texts of the loop make exactly 500, the default limit. Nothing is
  // removed until the capture after them.
  const auto oldest = record_clipboard_capture(h.db(), {{"PNG", "oldest"}}, image, 1).value();
  for (int i = 1; i < 500; ++i) h.record("entry " + std::to_string(i));
  EXPECT_EQ(h.listed_ids().size(), 500u);
  h.record("one more");
  const auto ids = h.listed_ids();
  EXPECT_EQ(ids.size(), 500u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), oldest), 0);
  EXPECT_EQ(h.db().query_int64("SELECT count(*) FROM formats WHERE entry_id = " + std::to_string(oldest))->value(), 0);
  // A missing entry gives an empty thumbnail here, while asking for its formats is an error.
  EXPECT_EQ(read_history_thumbnail(h.db(), oldest).value(), std::nullopt);
  EXPECT_EQ(read_history_formats(h.db(), oldest).error(), "历史记录已不存在");
}

TEST(HistoryStore, ListsFilterAsciiCaseInsensitivelyWithinRange) {
  History h;
  const auto upper = h.record("HELLO World");
  const auto accented = h.record("Éclair");
  const auto long_text = h.record(std::string(300, 'x'));
  EXPECT_EQ(h.listed_ids("hello"), (std::vector<std::int64_t>{upper}));
  // Only ASCII letters are folded, so é and É stay different; the query with the exact É finds the
  // entry.
  EXPECT_EQ(h.listed_ids("éclair"), (std::vector<std::int64_t>{}));
  EXPECT_EQ(h.listed_ids("Éclair"), (std::vector<std::int64_t>{accented}));
  EXPECT_EQ(h.listed_ids("%"), (std::vector<std::int64_t>{}));  // literal, not a wildcard
  EXPECT_EQ(h.listed_ids("", 2), (std::vector<std::int64_t>{long_text, accented}));
  const auto filtered = list_history_entries(h.db(), "hello", 10).value();
  EXPECT_EQ(filtered.count, 3u);
  EXPECT_EQ(filtered.limit, 500u);
  EXPECT_EQ(list_history_entries(h.db(), "", 1).value().entries.at(0).text.size(), 240u);

  // Accepted are counts from 1 to 5000 and queries of up to 256 ASCII characters. These cases lie
  // just outside, and the call after the loop sits on both upper bounds.
  for (auto [query, count] : {std::pair{std::string(), 0u}, {std::string(), 5001u}, {std::string(257, 'q'), 1u}}) {
    EXPECT_EQ(list_history_entries(h.db(), query, count).error(), "历史查询超出范围");
  }
  EXPECT_TRUE(list_history_entries(h.db(), std::string(256, 'q'), 5000));
}

// The list's filter answers what SQLite's instr(lower(text), lower(query)) > 0 answers.
TEST(HistoryStore, TheFilterMatchesInstrOverLower) {
  History h;
  const std::vector<std::string> texts = {"Hello WORLD", "Éclair éCLAIR", "中文 Text 数据库", "aaab", "", "x\ny",
                                          "ABCabc", "日本語", "\xC3\x89t\xC3\xA9"};
  // "aab" is found in "aaab" only by a search that steps back after a partial match, and "aaaab"
  // is longer than that text. The last two queries split a character: instr() tries a match only
  // where a character starts, so "\x89t", which begins inside É, is not found in the last text,
  // while "t\xC3" is.
  const std::vector<std::string> queries = {"", "hello", "WORLD", "o w", "éclair", "ÉCLAIR", "Éclair", "text 数",
                                            "数据库", "aab", "aaab", "aaaab", "\n", "bca", "本", "\x89t", "t\xC3"};
  // Both answers come from one row with the same bound values. quillet_history_contains is not a
  // SQLite built-in, so the statement has to be prepared on the store's own connection.
  auto instr = h.db().prepare("SELECT instr(lower(?1), lower(?2)) > 0, quillet_history_contains(?1, ?2)").value();
  for (const auto& text : texts) {
    for (const auto& query : queries) {
      // SQLite refuses to bind values to a statement that has been stepped and not reset.
      instr.reset();
      ASSERT_TRUE(instr.bind(1, text));
      ASSERT_TRUE(instr.bind(2, query));
      ASSERT_TRUE(instr.step().value());
      EXPECT_EQ(instr.column_int64(0), instr.column_int64(1)) << text << " / " << query;
    }
  }
}

TEST(HistoryStore, ListsReadAsTheEntriesTableThroughEveryWrite) {
  History h;
  // Puts the next character exactly at position 240. With 中 the preview is 240 characters but 242
  // bytes, so a cut that counts bytes would differ from substr().
  const std::string ascii239(239, 'x');
  const std::vector<std::string> texts = {
      "short entry",
      std::string(300, 'x'),
      ascii239 + "中文在第二百四十个字处",     // a three-byte character is the 240th
      ascii239 + "\xF0\x9F\x98\x80" + "tail",   // a four-byte one
      ascii239 + "y\xF0\x9F\x98\x80",            // and the 241st, cut off
      [] { std::string t; for (int i = 0; i < 240; ++i) t += "字"; return t; }(),  // exactly 240
      "line\r\nline\n\tENTRY",
      std::string("nul\0after", 9),
  };
  for (const auto& text : texts) h.record(text);
  record_clipboard_capture(h.db(), {{"PNG", "pixels"}}, {"", "image", {}, "thumb", Dimensions{640, 480}}, 5).value();
  const auto files = record_clipboard_capture(h.db(), {{"CF_HDROP", "files"}},
                                              {"/tmp/a b.txt\n/x/中.png", "files", {"/tmp/a b.txt", "/x/中.png"}, {}, {}},
                                              6)
                         .value();
  expect_lists_as_entries_table(h.db(), "after the captures");

  h.record("short entry", 9000);  // copied again: to the top, new time
  ASSERT_TRUE(mark_history_entries_used(h.db(), std::vector<std::int64_t>{files, 1}, 9500));
  expect_lists_as_entries_table(h.db(), "after a copy again and a use");

  // The confirmation has to name the present limit and count: 500, and 10 for eight texts, one
  // image and one file list. Copying "short entry" again added no entry.
  ASSERT_TRUE(set_history_limit(h.db(), 100, Settings{500, 10}).value().saved);
  // 10 and 95 make 105 entries, so the new limit of 100 trims five along the way.
  for (int i = 0; i < 95; ++i) h.record("entry " + std::to_string(i));
  EXPECT_EQ(list_history_entries(h.db(), "", 5000).value().entries.size(), 100u);
  expect_lists_as_entries_table(h.db(), "after trimming");

  // Another program's writes to the entries reach the list as well.
  {
    // Triggers are stored in the database file, so they also run for writes made over a connection
    // the store did not open.
    auto other = Connection::open(h.db_path().string()).value();
    // hex() of 200 zero bytes is 400 zeros, each replaced by 中. After the 15 characters of "from
    // elsewhere " the preview has room for 225 of them, so a text written from outside must be cut
    // as well. Its sort_order of 100000 places it at the top.
    exec(other,
         "INSERT INTO entries(fingerprint, text, copied_at, sort_order) VALUES (x'01', 'from elsewhere ' ||"
         " replace(hex(zeroblob(200)), '0', '中'), 1, 100000);"
         "UPDATE entries SET used_at = 77, files = '[\"/y\"]', kind = 'files' WHERE id = 2;"
         "UPDATE entries SET text = 'rewritten' WHERE id = 3;"
         "DELETE FROM entries WHERE id = (SELECT id FROM entries ORDER BY sort_order LIMIT 1);");
  }
  expect_lists_as_entries_table(h.db(), "after another program's writes");
}

TEST(HistoryStore, MarkingUsedMovesTheEntriesUpInOrder) {
  History h;
  const auto a = h.record("a");
  const auto b = h.record("b");
  const auto c = h.record("c");
  // Entries are raised in the order given, so the last id ends on top. A negative time is stored
  // as 0.
  ASSERT_TRUE(mark_history_entries_used(h.db(), std::vector<std::int64_t>{a, b}, -5));
  EXPECT_EQ(h.listed_ids(), (std::vector<std::int64_t>{b, a, c}));
  EXPECT_EQ(list_history_entries(h.db(), "", 1).value().entries.at(0).used_at, 0);

  EXPECT_EQ(mark_history_entries_used(h.db(), std::vector<std::int64_t>{a, a}, 1).error(), "所选历史无效");
  EXPECT_EQ(mark_history_entries_used(h.db(), std::vector<std::int64_t>{}, 1).error(), "所选历史无效");
  // One unknown id refuses the whole call: c exists, yet it is not moved, as the unchanged order
  // below shows.
  EXPECT_EQ(mark_history_entries_used(h.db(), std::vector<std::int64_t>{c, 999}, 1).error(),
            "所选历史已不在列表中；未更新排序");
  EXPECT_EQ(h.listed_ids(), (std::vector<std::int64_t>{b, a, c}));
}

TEST(HistoryStore, SelectionsAreCappedAt64MiB) {
  History h;
  // Two such entries make exactly 64 MiB, which is still accepted. The single byte of the third
  // entry is enough to go over.
  const std::string half(k32MiB, 'x');
  HistoryCapture image{"", "image", {}, {}, {}};
  const auto a = record_clipboard_capture(h.db(), {{"PNG", half}}, image, 1).value();
  const auto b = record_clipboard_capture(h.db(), {{"CF_DIB", half}}, image, 1).value();
  const auto c = record_clipboard_capture(h.db(), {{"CF_HDROP", "x"}}, image, 1).value();
  // Besides checking the total, the call returns the formats of each entry in the order the ids
  // were given, so b's CF_DIB comes first.
  const auto both = sum_history_entry_bytes(h.db(), std::vector<std::int64_t>{b, a}).value();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].at(0).name, "CF_DIB");
  EXPECT_EQ(sum_history_entry_bytes(h.db(), std::vector<std::int64_t>{a, b, c}).error(),
            "所选内容超过 64 MiB；请减少选择");
  EXPECT_EQ(sum_history_entry_bytes(h.db(), std::vector<std::int64_t>{c, 12345}).error(),
            "部分所选历史已不存在；未更改剪贴板");
  EXPECT_EQ(sum_history_entry_bytes(h.db(), std::vector<std::int64_t>{c, c}).error(), "所选历史无效");
}

TEST(HistoryStore, LoweringTheLimitTakesAConfirmation) {
  History h;
  for (int i = 0; i < 120; ++i) h.record("e" + std::to_string(i));
  // Lowering is refused without a confirmation even when nothing would be deleted: all 120 entries
  // fit into 300. The answer carries the present settings, which the caller has to send back to
  // confirm.
  auto refused = set_history_limit(h.db(), 300, std::nullopt).value();
  EXPECT_FALSE(refused.saved);
  EXPECT_EQ(refused.remove_count, 0u);
  EXPECT_EQ(refused.settings.limit, 500u);
  EXPECT_EQ(refused.settings.count, 120u);
  // A confirmation with an outdated count, 119 instead of 120, is refused, so a history that has
  // changed since the user was asked is not trimmed on the old answer.
  EXPECT_FALSE(set_history_limit(h.db(), 300, Settings{500, 119}).value().saved);
  EXPECT_TRUE(set_history_limit(h.db(), 300, Settings{500, 120}).value().saved);

  const auto raised = set_history_limit(h.db(), 500, std::nullopt).value();  // raising saves at once
  EXPECT_TRUE(raised.saved);
  EXPECT_EQ(raised.remove_count, 0u);
  for (int i = 120; i < 450; ++i) h.record("e" + std::to_string(i));
  // The newest 300 of the 450 entries, noted before the limit is lowered. The other 150 are
  // deleted at once, without waiting for the next capture.
  const auto kept = h.listed_ids("", 300);
  const auto saved = set_history_limit(h.db(), 300, Settings{500, 450}).value();
  EXPECT_TRUE(saved.saved);
  EXPECT_EQ(saved.remove_count, 150u);
  EXPECT_EQ(saved.settings.limit, 300u);
  EXPECT_EQ(saved.settings.count, 300u);
  EXPECT_EQ(h.listed_ids(), kept);

  EXPECT_EQ(set_history_limit(h.db(), 99, std::nullopt).error(), "历史条数须为 100–5000");
  EXPECT_EQ(set_history_limit(h.db(), 5001, std::nullopt).error(), "历史条数须为 100–5000");
}

TEST(HistoryStore, AnExhaustedSerialRefusesAndChangesNothing) {
  History h;
  const auto a = h.record("a");
  // The largest 64-bit signed value, so there is no next number. Captures and use marks both need
  // one to move an entry to the top, and both must fail without changing the list.
  exec(h.db(), "UPDATE config SET serial = 9223372036854775807");
  EXPECT_EQ(record_clipboard_capture(h.db(), text_formats("b"), text_capture("b"), 1).error(), "历史排序已达上限");
  EXPECT_EQ(mark_history_entries_used(h.db(), std::vector<std::int64_t>{a}, 1).error(), "历史排序已达上限");
  EXPECT_EQ(h.listed_ids(), (std::vector<std::int64_t>{a}));
  // The serial is still exhausted, yet the answer is about the missing terminator: the formats are
  // checked before an order number is taken.
  EXPECT_EQ(record_clipboard_capture(h.db(), {{"CF_TEXT", "no zero"}}, text_capture("x"), 1).error(),
            "剪贴板格式缺少终止符");
}

TEST(HistoryStore, AnUnreadableFileListFailsTheList) {
  History h;
  h.record("a");
  // The value is not a JSON list. The whole call fails rather than leaving out the entry or
  // showing it without files.
  exec(h.db(), "UPDATE entries SET files = 'nope'");
  EXPECT_FALSE(list_history_entries(h.db(), "", 5));
}

}  // namespace
}  // namespace quillet::clipboard_history
