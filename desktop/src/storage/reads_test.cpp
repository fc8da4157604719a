// Page reads: orders, summaries, the current-page fallback, validation and asset checks of
// handed-out documents, single-page reads, asset visibility, and the index read at open.
#include "storage/reads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "storage/columns.hpp"
#include "storage/page_test_support.hpp"
#include "storage/settings_row.hpp"

namespace quillet::storage {
namespace {

namespace fs = std::filesystem;
using test_support::doc;
using test_support::image_node;
using test_support::make_page;
using test_support::NotesRoot;
using test_support::run;
using test_support::text_page;

// A document needs at least one block to pass validation, so the filler row holds one empty
// paragraph.
constexpr std::string_view kParagraphDoc = R"({"content":[{"type":"paragraph"}],"type":"doc"})";

// Writes the row without save_page, so a test can choose position and state freely. The title is
// "T " plus the id and the revision is 2. No asset references are written. The ASSERTs leave only
// this helper, not the test that called it.
void insert_row(NotesRoot& notes, std::string_view id, std::int64_t position, std::string_view state,
                std::string_view search_text = "", std::string_view document_json = kParagraphDoc) {
  auto insert = notes.db().prepare(
      "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, state, search_text,"
      " deleted_from) VALUES (?1, 1, 2, 'T ' || ?1, ?2, ?3, ?4, ?5, CASE WHEN ?4 = 'deleted' THEN 'daily' END)");
  ASSERT_TRUE(insert) << insert.error();
  ASSERT_TRUE(insert->bind(1, id));
  ASSERT_TRUE(insert->bind(2, document_json));
  ASSERT_TRUE(insert->bind(3, position));
  ASSERT_TRUE(insert->bind(4, state));
  ASSERT_TRUE(insert->bind(5, search_text));
  auto done = insert->run();
  ASSERT_TRUE(done) << done.error();
}

std::vector<std::string> ids_of(const StorageIndex& index) {
  std::vector<std::string> ids;
  for (const auto& page : index.pages) ids.push_back(page.page_id);
  return ids;
}

// Stores default settings with just the current page changed. The id need not belong to a daily
// page, which the fallback test relies on.
void store_current_page(NotesRoot& notes, std::string_view id) {
  Settings settings = default_settings();
  settings.current_page = std::string(id);
  ASSERT_TRUE(run(notes, [&](OpenStore& store) { return save_settings(store, settings); }));
}

TEST(LoadPageIndex, DailyPagesByPositionThenIdWithSummaries) {
  NotesRoot notes;
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "字";
  // b goes in before a at the same position, so the expected order can come only from the id, not
  // from the order of insertion.
  insert_row(notes, "b", 2, "daily", long_text);
  insert_row(notes, "a", 2, "daily", "short");
  insert_row(notes, "z", 1, "daily", std::string(170, 'x'));
  insert_row(notes, "arch", 0, "archived");
  insert_row(notes, "gone", 0, "deleted");
  store_current_page(notes, "a");

  auto index = run(notes, load_page_index);
  ASSERT_TRUE(index) << index.error();
  // z leads with position 1, and a and b tie at 2 and fall back to their ids. The archived and
  // deleted rows have position 0 and would come first if the state were not filtered.
  EXPECT_EQ(ids_of(*index), (std::vector<std::string>{"z", "a", "b"}));
  EXPECT_EQ(index->pages[0].summary, std::string(160, 'x'));
  EXPECT_EQ(index->pages[1], (PageSummary{"a", "T a", "short"}));
  // The summary is cut by characters, not bytes: 160 characters of three bytes each make 480
  // bytes, out of the 600 stored.
  EXPECT_EQ(index->pages[2].summary.size(), 480u);
  EXPECT_EQ(index->pages[2].summary, long_text.substr(0, 480));
  EXPECT_EQ(index->settings.current_page, "a");
  EXPECT_EQ(index->warning, std::nullopt);
}

TEST(LoadPageIndex, SummaryOfTextThatIsNotUtf8StaysWithinTheBound) {
  NotesRoot notes;
  // Overlong sequences, stored behind the writer's back: the database counts each pair as one
  // character, the lossy reading as two.
  std::string hex;
  // 200 pairs give 400 bytes. A cut by the database at 160 of its characters keeps 320 bytes,
  // which the lossy reading turns into 320 characters, so the bound has to be applied again after
  // the conversion.
  for (int i = 0; i < 200; ++i) hex += "c080";
  notes.exec("INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, search_text)"
             " VALUES ('p', 1, 1, '', '{}', 0, CAST(x'" + hex + "' AS TEXT))");
  auto index = run(notes, load_page_index);
  ASSERT_TRUE(index) << index.error();
  EXPECT_LE(base::utf8_count(index->pages.at(0).summary), kSummaryChars);
}

TEST(LoadPageIndex, CurrentPageFallsBackInTheAnswerOnly) {
  NotesRoot notes;
  insert_row(notes, "arch", 0, "archived");
  store_current_page(notes, "arch");
  // Kept to show at the end that reading the index, which answers another current page twice, has
  // not rewritten the settings row.
  const std::string stored_row = notes.value("SELECT json FROM settings");

  // No daily page: the empty text.
  auto empty = run(notes, load_page_index);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->pages.empty());
  EXPECT_EQ(empty->settings.current_page, "");
  // The snapshot answers the settings as stored.
  auto snapshot = run(notes, load_daily_pages);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(snapshot->pages.empty());
  EXPECT_EQ(snapshot->settings.current_page, "arch");

  // A stored current page that is archived: the first daily page.
  insert_row(notes, "d2", 5, "daily");
  // d1 is inserted after d2 but has the lower position, 3 against 5, so the fallback has to follow
  // the daily order.
  insert_row(notes, "d1", 3, "daily");
  auto index = run(notes, load_page_index);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->settings.current_page, "d1");
  EXPECT_EQ(notes.value("SELECT json FROM settings"), stored_row);
}

TEST(LoadPageIndex, CarriesTheSettingsWarning) {
  NotesRoot notes;
  notes.exec("INSERT INTO settings (id, json) VALUES (1, 'not json')");
  auto index = run(notes, load_page_index);
  // Settings that cannot be parsed do not fail the index: the read succeeds with fallback settings
  // and carries the warning beside them.
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->warning, std::string(kSettingsFallbackWarning));
  EXPECT_EQ(index->settings.material, "black");
}

TEST(LoadDailyPages, AnswersValidatedPagesInDailyOrder) {
  NotesRoot notes;
  const std::string asset = notes.add_asset("png bytes");
  ASSERT_TRUE(notes.save(make_page("second", 3, "Two", doc({image_node(asset)}))));
  ASSERT_TRUE(notes.save(text_page("first", 1, "One", "hello")));
  // "second" was saved first; position -1 moves "first" ahead of it, so the order checked below is
  // the stored position and not the order of saving.
  notes.exec("UPDATE pages SET position = -1 WHERE page_id = 'first'");
  // With position -5 this row would lead the list if archived pages were not left out.
  insert_row(notes, "arch", -5, "archived");

  auto snapshot = run(notes, load_daily_pages);
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ(snapshot->pages.size(), 2u);
  EXPECT_EQ(snapshot->pages[0], text_page("first", 1, "One", "hello"));
  EXPECT_EQ(snapshot->pages[1], make_page("second", 3, "Two", doc({image_node(asset)})));
  EXPECT_EQ(snapshot->warning, std::nullopt);

  // The read above verified the file; the same file with other content of the same size and
  // time is refused by every read that hands the page out.
  const fs::path file = notes.root() / "assets" / asset;
  // Put back after the overwrite below, so that neither size nor time gives the change away. "Png
  // bytes" has 9 bytes like "png bytes", and opening for both reading and writing overwrites in
  // place without truncating.
  const auto time = fs::last_write_time(file);
  std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << "Png bytes";
  // The temporary stream above has already been closed, so its write cannot move the time again
  // after this line.
  fs::last_write_time(file, time);
  EXPECT_EQ(run(notes, load_daily_pages).error(), "图片资产校验失败");
  EXPECT_EQ(run(notes, [](OpenStore& store) { return load_page(store, "second"); }).error(), "图片资产校验失败");

  // Without the image file the whole read fails; the index does not touch assets.
  fs::remove(file);
  // ENOENT, and Windows' ERROR_FILE_NOT_FOUND, are 2.
  EXPECT_EQ(run(notes, load_daily_pages).error(), base::os_error_text(2));
  // The index is built from page rows and settings alone, so it still answers while the image file
  // is gone.
  EXPECT_TRUE(run(notes, load_page_index));
}

TEST(LoadDailyPages, OneBadRowFailsTheRead) {
  struct Case {
    const char* name;
    const char* update;
    std::string expected;
  };
  // Only row b is damaged, so each case also shows that the good row a is not handed out alone.
  // The indexes in the messages count from page_id at 0: schema_version 1, revision 2, title 3.
  // The first document breaks off after 8 characters, hence column 8.
  const std::vector<Case> cases = {
      {"not JSON", "UPDATE pages SET document_json = '{\"type\":' WHERE page_id = 'b'",
       "EOF while parsing a value at line 1 column 8"},
      {"invalid document", "UPDATE pages SET document_json = '{\"type\":\"doc\"}' WHERE page_id = 'b'",
       "文档容器不能为空"},
      {"schema version", "UPDATE pages SET schema_version = 2 WHERE page_id = 'b'", "无法保存此页面版本或内容"},
      {"schema version beyond 32 bits", "UPDATE pages SET schema_version = 4294967297 WHERE page_id = 'b'",
       "Integer 4294967297 out of range at index 1"},
      {"real revision", "UPDATE pages SET revision = 2.5 WHERE page_id = 'b'",
       "Invalid column type Real at index: 2, name: revision"},
      {"blob title", "UPDATE pages SET title = x'00' WHERE page_id = 'b'",
       "Invalid column type Blob at index: 3, name: title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps one case's damage out of the next.
    NotesRoot notes;
    ASSERT_TRUE(notes.save(text_page("a", 1, "", "fine")));
    ASSERT_TRUE(notes.save(text_page("b", 1, "", "fine")));
    notes.exec(c.update);
    EXPECT_EQ(run(notes, load_daily_pages).error(), c.expected);
  }
}

TEST(LoadPage, ReadsAnyCollectionAndChecksTheStateWhenAsked) {
  NotesRoot notes;
  ASSERT_TRUE(notes.save(text_page("d", 4, "Daily", "x")));
  ASSERT_TRUE(notes.save(text_page("a", 2, "Archived", "y")));
  notes.exec("UPDATE pages SET state = 'archived' WHERE page_id = 'a'");

  // Loading by id alone succeeds for an archived page; only load_page_with_state compares the
  // state.
  auto archived = run(notes, [](OpenStore& store) { return load_page(store, "a"); });
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ(*archived, text_page("a", 2, "Archived", "y"));
  EXPECT_EQ(run(notes, [](OpenStore& store) { return load_page(store, "none"); }).error(), kNoRowsText);

  auto daily = run(notes, [](OpenStore& store) { return load_page_with_state(store, "d", "daily"); });
  ASSERT_TRUE(daily) << daily.error();
  EXPECT_EQ(daily->revision, 4u);
  // The page exists but is archived, so the answer is the moved text; the id that is not stored,
  // further down, gets the no-rows text instead.
  EXPECT_EQ(run(notes, [](OpenStore& store) { return load_page_with_state(store, "a", "daily"); }).error(),
            kPageMovedText);
  EXPECT_TRUE(run(notes, [](OpenStore& store) { return load_page_with_state(store, "a", "archived"); }));
  EXPECT_EQ(run(notes, [](OpenStore& store) { return load_page_with_state(store, "none", "daily"); }).error(),
            kNoRowsText);
  // The document is checked as in every read.
  notes.exec("UPDATE pages SET document_json = '[]' WHERE page_id = 'd'");
  // The state still matches, so this error comes from the document check that follows the state
  // check.
  EXPECT_EQ(run(notes, [](OpenStore& store) { return load_page_with_state(store, "d", "daily"); }).error(),
            "无效文档节点");
}

TEST(AssetVisibility, FollowsTheStatesOfThePagesThatUseIt) {
  NotesRoot notes;
  // The id is the hash of the bytes, so the four assets need different contents to be four assets.
  const std::string daily = notes.add_asset("d");
  const std::string archived = notes.add_asset("a");
  const std::string deleted = notes.add_asset("x");
  const std::string unused = notes.add_asset("u");
  // Each asset has exactly one page, so its visibility depends on that page's state alone. The
  // fourth has a row and a file but no page that refers to it.
  const std::vector<std::pair<std::string, std::string>> uses = {{"pd", daily}, {"pa", archived}, {"px", deleted}};
  for (const auto& [id, asset] : uses) {
    ASSERT_TRUE(notes.save(make_page(id, 1, "", doc({image_node(asset)}))));
  }
  // The pages are saved first, which records their asset references, and only then moved. The
  // updates leave the references alone, so the answers can differ only through the states.
  notes.exec("UPDATE pages SET state = 'archived' WHERE page_id = 'pa'");
  notes.exec("UPDATE pages SET state = 'deleted', deleted_from = 'daily' WHERE page_id = 'px'");

  // Turns success into "ok" and failure into its message, so each expectation below checks the
  // outcome and the refusal text in one comparison.
  const auto searchable = [&](const std::string& id) {
    auto answer = run(notes, [&](OpenStore& store) { return require_asset_in_searchable_page(store, id); });
    return answer ? std::string("ok") : answer.error();
  };
  const auto archive = [&](const std::string& id) {
    auto answer = run(notes, [&](OpenStore& store) { return require_asset_in_archive_or_trash(store, id); });
    return answer ? std::string("ok") : answer.error();
  };
  EXPECT_EQ(searchable(daily), "ok");
  EXPECT_EQ(searchable(archived), "ok");
  EXPECT_EQ(searchable(deleted), kAssetNotSearchableText);
  EXPECT_EQ(searchable(unused), kAssetNotSearchableText);
  EXPECT_EQ(archive(daily), kAssetNotArchivedText);
  // The archived asset passes both checks, the daily and the deleted one pass one each, and the
  // unused one passes neither.
  EXPECT_EQ(archive(archived), "ok");
  EXPECT_EQ(archive(deleted), "ok");
  EXPECT_EQ(archive(unused), kAssetNotArchivedText);
}

TEST(OpenValidation, TheIndexReadDecidesTheStartupSettings) {
  // Works on a bare directory instead of NotesRoot, because the same root has to be opened three
  // times, with the earlier store closed before each reopening.
  test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  {
    Storage storage = open_notes_database(root);
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
    ASSERT_TRUE(storage.run([](OpenStore& store) { return save_page(store, "r", text_page("p2", 1, "", "")); }));
    ASSERT_TRUE(storage.run([](OpenStore& store) { return save_page(store, "r", text_page("p1", 1, "", "")); }));
    Settings settings = default_settings();
    // Differs from the fallback material "black", so finding it after the reopening shows that the
    // stored settings were read.
    settings.material = "glass";
    settings.current_page = "p1";
    ASSERT_TRUE(storage.run([&](OpenStore& store) { return save_settings(store, settings); }));
  }
  {
    Storage storage = open_notes_database(root);
    ASSERT_EQ(storage.unavailable_text(), std::nullopt);
    EXPECT_EQ(storage.startup_settings().material, "glass");
    // p1 is a daily page, so the fallback leaves it in place.
    EXPECT_EQ(storage.startup_settings().current_page, "p1");
    // A summary row that cannot be read refuses the store and leaves the file as it was.
    ASSERT_TRUE(storage.run([](OpenStore& store) { return store.connection.execute("UPDATE pages SET title = x'01'"); }));
  }
  // Taken after the block has closed the store that wrote the blob titles, so the bytes compared
  // below are those the refused opening starts from.
  const auto before = test_support::file_bytes(root / "quillet.db");
  Storage refused = open_notes_database(root);
  // The text is the index query's own error, with title at index 1 after page_id. It shows that
  // opening runs the index read and passes its failure on.
  EXPECT_EQ(refused.unavailable_text(), "Invalid column type Blob at index: 1, name: title");
  // Compared while the refused store is still in scope, so this covers the opening itself and not
  // its closing.
  EXPECT_EQ(test_support::file_bytes(root / "quillet.db"), before);
}

}  // namespace
}  // namespace quillet::storage
