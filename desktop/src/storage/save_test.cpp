// The page writer: what a save stores (row, stored document form, search text, times, reference
// rows), the revision rules, link mode, and that every refusal or failure leaves the database
// files byte for byte as they were.
#include "storage/save.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "storage/document.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::storage {
namespace {

using test_support::doc;
using test_support::file_node;
using test_support::image_node;
using test_support::make_page;
using test_support::NotesRoot;
using test_support::paragraph;
using test_support::text_page;

// A save made before a test advances the clock stores this value as modified_at, so expected times
// are written as kStart plus the milliseconds advanced so far.
constexpr std::int64_t kStart = 1'700'000'000'000;

TEST(SavePage, FirstSaveStoresTheSortedDocumentAtTheEnd) {
  NotesRoot notes;
  // An archived page holds the largest position: new pages go after every collection.
  notes.exec(
      "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, state)"
      " VALUES ('old', 1, 1, '', '{}', 7, 'archived')");
  // The title goes to SQLite as a bound parameter, so its quotes and the DROP TABLE text must come
  // back as plain characters.
  const Page page = make_page(
      "new-1", 4, "Title ' \"; DROP TABLE pages; --",
      test_support::parse_json(R"({"type":"doc","content":[{"type":"heading","attrs":{"level":2},"content":[)"
                          R"({"type":"text","text":" Head "}]},{"type":"paragraph","content":[{"type":"text",)"
                          R"("text":"body","marks":[{"type":"bold"}]}]}]})"));

  // A request id of 128 bytes is the longest save_page accepts; it refuses sizes above
  // kMaxRequestIdBytes.
  auto receipt = notes.save(page, {}, std::string(128, 'r'));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->request_id, std::string(128, 'r'));
  EXPECT_EQ(receipt->page_id, "new-1");
  // A page with no stored row has no revision to compare against, so its first save may start at 4
  // and keeps that number.
  EXPECT_EQ(receipt->revision, 4u);

  // Each object's keys come out in sorted order (attrs, content, type), although the input names
  // type first. The exact text matters because later saves compare documents by these bytes.
  EXPECT_EQ(notes.value("SELECT document_json FROM pages WHERE page_id = 'new-1'"),
            R"({"content":[{"attrs":{"level":2},"content":[{"text":" Head ","type":"text"}],"type":"heading"},)"
            R"({"content":[{"marks":[{"type":"bold"}],"text":"body","type":"text"}],"type":"paragraph"}],)"
            R"("type":"doc"})");
  EXPECT_EQ(notes.value("SELECT title FROM pages WHERE page_id = 'new-1'"), page.title);
  // The space in front of "Head" is gone, while the one before the line break stays.
  EXPECT_EQ(notes.value("SELECT search_text FROM pages WHERE page_id = 'new-1'"), "Head \nbody");
  // The archived page at 7 gives 7 + 1 = 8. The insert names no state, so 'daily' comes from the
  // table itself.
  EXPECT_EQ(notes.value("SELECT position || ' ' || state || ' ' || revision || ' ' || schema_version || ' ' ||"
                        " modified_at FROM pages WHERE page_id = 'new-1'"),
            "8 daily 4 1 " + std::to_string(kStart));
  EXPECT_EQ(notes.value("SELECT count(*) FROM pages"), "2");

  // The first page of an empty store gets position 0.
  NotesRoot empty;
  // With no rows max(position) is NULL, and NULL + 1 is NULL as well; the coalesce in
  // kNextPosition turns that into 0.
  ASSERT_TRUE(empty.save(text_page("p", 1, "", "")));
  EXPECT_EQ(empty.value("SELECT position FROM pages"), "0");
}

// The stored text of a page with every kind of escape, long and short texts and non-ASCII
// text, byte for byte.
TEST(SavePage, StoresTheWriterFixtureByteForByte) {
  NotesRoot notes;
  const Page page = make_page("fixture", 1, "t", test_support::parse_json(
    R"json({"type":"doc","content":[{"type":"heading","attrs":{"level":2,"blockId":"h-1"},"content":[{"type":"t)json"
    R"json(ext","text":"Quote \" and back\\slash in a heading that is long"}]},{"type":"paragraph","attrs":{"bl)json"
    R"json(ockId":"p1"},"content":[{"type":"text","text":"Tab\there, line\nfeed, \u0001 control, \u001f unit, ~)json"
    R"json( tilde, \u00e9, \u4e2d\u6587\u6587\u672c\uff0c\u641c\u7d22 \u2014 a text well over sixteen bytes \\\)json"
    R"json(\ with \"quotes\" near the end\""},{"type":"hardBreak"},{"type":"text","text":"x","marks":[{"type":")json"
    R"json(bold"},{"type":"link","attrs":{"href":"https://example.com/a?b=\"c\""}},{"type":"textStyle","attrs":)json"
    R"json({"color":"#a0B1c2"}}]},{"type":"text","text":"0123456789abcdef"},{"type":"text","text":"0123456789ab)json"
    R"json(cde\""},{"type":"text","text":"\b\f\r"},{"type":"text","text":"\ud83d\ude00 emoji and a run of thirt)json"
    R"json(y-two clean bytes: abcdefghijklmnopqrstuvwxyz012345"}]},{"type":"orderedList","attrs":{"start":3,"ty)json"
    R"json(pe":null},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},{"type":"taskList","cont)json"
    R"json(ent":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":)json"
    R"json("text","text":"done"}]}]}]},{"type":"noteLink","attrs":{"blockId":"n1","targetPageId":"target-1"}},{)json"
    R"json("type":"horizontalRule"},{"type":"bulletList","content":[{"type":"listItem","attrs":{"blockId":"li"})json"
    R"json(,"content":[{"type":"paragraph","content":[{"type":"text","text":"item"}]}]}]}]})json"));
  auto receipt = notes.save(page);
  ASSERT_TRUE(receipt) << receipt.error();
  // The expected bytes are written out instead of being built with the writer, so a change in key
  // order or escaping shows here. Such a change would also make documents already stored compare
  // as different, and saving one again at its own revision would then be refused as a conflict.
  EXPECT_EQ(notes.value("SELECT document_json FROM pages WHERE page_id = 'fixture'"),
    R"json({"content":[{"attrs":{"blockId":"h-1","level":2},"content":[{"text":"Quote \" and back\\slash in a h)json"
    R"json(eading that is long","type":"text"}],"type":"heading"},{"attrs":{"blockId":"p1"},"content":[{"text":)json"
    R"json("Tab\there, line\nfeed, \u0001 control, \u001f unit, ~ tilde, é, 中文文本，搜索 — a text well over sixteen )json"
    R"json(bytes \\\\ with \"quotes\" near the end\"","type":"text"},{"type":"hardBreak"},{"marks":[{"type":"bo)json"
    R"json(ld"},{"attrs":{"href":"https://example.com/a?b=\"c\""},"type":"link"},{"attrs":{"color":"#a0B1c2"},")json"
    R"json(type":"textStyle"}],"text":"x","type":"text"},{"text":"0123456789abcdef","type":"text"},{"text":"012)json"
    R"json(3456789abcde\"","type":"text"},{"text":"\b\f\r","type":"text"},{"text":"😀 emoji and a run of thirty-)json"
    R"json(two clean bytes: abcdefghijklmnopqrstuvwxyz012345","type":"text"}],"type":"paragraph"},{"attrs":{"st)json"
    R"json(art":3,"type":null},"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"ordered)json"
    R"json(List"},{"content":[{"attrs":{"checked":true},"content":[{"content":[{"text":"done","type":"text"}],")json"
    R"json(type":"paragraph"}],"type":"taskItem"}],"type":"taskList"},{"attrs":{"blockId":"n1","targetPageId":")json"
    R"json(target-1"},"type":"noteLink"},{"type":"horizontalRule"},{"content":[{"attrs":{"blockId":"li"},"conte)json"
    R"json(nt":[{"content":[{"text":"item","type":"text"}],"type":"paragraph"}],"type":"listItem"}],"type":"bul)json"
    R"json(letList"}],"type":"doc"})json");
  // The search text stored by a save comes from the validation walk. This checks that it agrees
  // with extract_search_text run on the same tree.
  EXPECT_EQ(notes.value("SELECT search_text FROM pages WHERE page_id = 'fixture'"),
            extract_search_text(page.document));
}

TEST(SavePage, NewPagesFollowTheLargestPositionOfEveryRow) {
  NotesRoot notes;
  // Rows the schema's checks would refuse still count, wherever their state sorts.
  notes.exec("PRAGMA ignore_check_constraints = ON");
  // The states are chosen to fall into the stretches of kNextPosition: '' sorts before 'archived',
  // 'b' between 'archived' and 'daily', 'dailyx' between 'daily' and 'deleted', 'zzz' after
  // 'deleted', and the blob x'00' after every text. In the last row the position is text, which
  // max() ranks above every number; 'text' + 1 counts as 0 + 1, so that page lands at 1.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"'archived'", "3"}, {"'deleted'", "9"}, {"'daily'", "12"}, {"''", "20"},  {"'b'", "21"},
      {"'dailyx'", "22"},  {"'zzz'", "23"},    {"x'00'", "24"},   {"'deleted'", "'text'"}};
  int n = 0;
  for (const auto& [state, position] : rows) {
    SCOPED_TRACE(state + " " + position);
    notes.exec("INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, state)"
               " VALUES ('row" + std::to_string(n) + "', 1, 1, '', '{}', " + position + ", " + state + ")");
    // Read before the save, because the new page's own row would change the maximum. The plain max
    // over the whole table is the reference for the query that works in stretches. The first row
    // at 3 gives 4, the next at 9 gives 10.
    const std::string expected = notes.value("SELECT max(position) + 1 FROM pages");
    const std::string id = "new" + std::to_string(n++);
    ASSERT_TRUE(notes.save(text_page(id, 1, "", "")));
    EXPECT_EQ(notes.value("SELECT position FROM pages WHERE page_id = '" + id + "'"), expected);
  }
  // The link target of note-link creation is placed the same way.
  const std::string expected = notes.value("SELECT max(position) + 1 FROM pages");
  // The loop left new0 at revision 1, so base 1 with page revision 2 meets the link rule. The
  // source keeps its own position; the target is the row that gets a new one.
  ASSERT_TRUE(notes.save(text_page("new0", 2, "", "linked"), NoteLinkTarget{"target", 1}));
  EXPECT_EQ(notes.value("SELECT position FROM pages WHERE page_id = 'target'"), expected);
}

TEST(SavePage, RequestIdMustHaveOneTo128Bytes) {
  NotesRoot notes;
  // Both lengths just outside the range are tried, 0 and 129. The check comes before the
  // transaction and before the page is validated.
  EXPECT_EQ(notes.save(text_page("p", 1, "", "x"), {}, "").error(), kInvalidSaveRequestText);
  EXPECT_EQ(notes.save(text_page("p", 1, "", "x"), {}, std::string(129, 'r')).error(), kInvalidSaveRequestText);
  EXPECT_EQ(notes.value("SELECT count(*) FROM pages"), "0");
}

TEST(SavePage, RevisionsMoveOnlyForward) {
  NotesRoot notes;
  ASSERT_TRUE(notes.save(text_page("p", 3, "t", "one")));
  const std::string first_modified = std::to_string(kStart);

  // The same revision with the same content lands again and keeps modified_at.
  notes.clock().advance(std::chrono::milliseconds(10));
  // Title and document equal the stored ones, so the update runs in its form without modified_at,
  // even though the clock has moved by 10 ms.
  ASSERT_TRUE(notes.save(text_page("p", 3, "t", "one")));
  EXPECT_EQ(notes.value("SELECT modified_at FROM pages"), first_modified);

  // At an equal revision, a difference in either the title or the document is a conflict. Revision
  // 2 is below the stored 3 and is refused even though its content is the same.
  EXPECT_EQ(notes.save(text_page("p", 3, "other", "one")).error(), kRevisionConflictText);
  EXPECT_EQ(notes.save(text_page("p", 3, "t", "two")).error(), kRevisionConflictText);
  EXPECT_EQ(notes.save(text_page("p", 2, "t", "one")).error(), kRevisionConflictText);

  // Any gap forward is accepted, and the content change moves modified_at.
  auto later = notes.save(text_page("p", 9, "t2", "nine"));
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->revision, 9u);
  EXPECT_EQ(notes.value("SELECT revision || ' ' || title || ' ' || search_text || ' ' || modified_at FROM pages"),
            "9 t2 nine " + std::to_string(kStart + 10));
  // A higher revision without a content change keeps modified_at as well.
  notes.clock().advance(std::chrono::milliseconds(10));
  // The clock now stands at kStart + 20, so a time rewritten by this save would show.
  ASSERT_TRUE(notes.save(text_page("p", 10, "t2", "nine")));
  EXPECT_EQ(notes.value("SELECT revision || ' ' || modified_at FROM pages"), "10 " + std::to_string(kStart + 10));
}

// The checks against the stored row see what the row holds, also when something other than a
// save changed it since the last save of the page (the store keeps what that save wrote).
struct OutsideWriter {
  const char* writer;
  std::function<void(NotesRoot&, std::string_view)> write;
};

// Writes that are not saves, through the store's own connection and through another one.
std::vector<OutsideWriter> outside_writers() {
  // save_page trusts its kept copy of the last saved row while data_version() is unchanged. That
  // value therefore has to move for commits of the store's own connection and for those of others;
  // if either kind went unnoticed, a save would be checked against a row that no longer exists in
  // that form.
  return {
      {"this connection", [](NotesRoot& notes, std::string_view sql) { notes.exec(sql); }},
      {"another connection",
       [](NotesRoot& notes, std::string_view sql) {
         auto other = sql::Connection::open((notes.root() / "quillet.db").string());
         // A failed ASSERT in here leaves this lambda and not the calling test, which goes on with
         // the failure recorded.
         ASSERT_TRUE(other) << other.error();
         ASSERT_TRUE(other->execute(sql));
       }},
  };
}

TEST(SavePage, ChecksSeeRowsWrittenAfterTheLastSave) {
  for (const auto& c : outside_writers()) {
    SCOPED_TRACE(c.writer);
    NotesRoot notes;
    ASSERT_TRUE(notes.save(text_page("p", 3, "t", "one")));
    // Kept as the exact stored bytes, since the comparison with the row is on text: an equal
    // document with other key order would count as a change.
    const std::string stored = notes.value("SELECT document_json FROM pages");
    c.write(notes, R"(UPDATE pages SET document_json = '{"type":"doc","content":[{"type":"paragraph"}]}')");
    // The kept copy of the last save would call this unchanged. The row now holds an empty
    // paragraph, so equal revision and different content give a conflict.
    EXPECT_EQ(notes.save(text_page("p", 3, "t", "one")).error(), kRevisionConflictText);

    // Written back as the save left it, the same save is again no change.
    c.write(notes, "UPDATE pages SET document_json = '" + stored + "'");
    notes.clock().advance(std::chrono::milliseconds(10));
    // The refused save above dropped the kept copy, so this one reads the row again and finds it
    // equal.
    ASSERT_TRUE(notes.save(text_page("p", 3, "t", "one")));
    EXPECT_EQ(notes.value("SELECT modified_at FROM pages"), std::to_string(kStart));

    // A later revision over a document changed elsewhere is a change.
    c.write(notes, R"(UPDATE pages SET document_json = '{"type":"doc","content":[{"type":"paragraph"}]}')");
    // Here the revision is higher, so the save passes, and the differing row makes it a content
    // change. Compared with the kept copy instead, the document would look the same and
    // modified_at would stay at kStart.
    ASSERT_TRUE(notes.save(text_page("p", 4, "t", "one")));
    EXPECT_EQ(notes.value("SELECT modified_at FROM pages"), std::to_string(kStart + 10));

    // So are the title and the revision, and a page moved out of the daily pages or retired
    // since is refused.
    c.write(notes, "UPDATE pages SET title = 'elsewhere'");
    EXPECT_EQ(notes.save(text_page("p", 4, "t", "one")).error(), kRevisionConflictText);
    // A save that succeeds between two outside writes fills the kept copy again. Without it the
    // next check would read the row anyway and would not test whether a held copy is noticed as
    // outdated.
    ASSERT_TRUE(notes.save(text_page("p", 5, "t", "one")));
    c.write(notes, "UPDATE pages SET revision = 7");
    // Revision 6 is above the last save's 5 but below the 7 now in the row, so the row must
    // decide.
    EXPECT_EQ(notes.save(text_page("p", 6, "t", "one")).error(), kRevisionConflictText);
    ASSERT_TRUE(notes.save(text_page("p", 8, "t", "one")));
    c.write(notes, "UPDATE pages SET state = 'archived'");
    EXPECT_EQ(notes.save(text_page("p", 9, "t", "one")).error(), kPageLeftDailyText);
    c.write(notes, "UPDATE pages SET state = 'daily'");
    ASSERT_TRUE(notes.save(text_page("p", 9, "t", "one")));
    // The page's row is still there and daily; the retired mark alone is enough for the refusal.
    c.write(notes, "INSERT INTO retired_pages VALUES ('p')");
    EXPECT_EQ(notes.save(text_page("p", 10, "t", "one")).error(), kPageLeftDailyText);
  }
}

TEST(SavePage, UpdateKeepsPositionStateAndCollectionTimes) {
  NotesRoot notes;
  // The row is daily yet carries an archived_at, so the test can see whether an update clears it.
  // The update statements name neither position, state nor archived_at.
  notes.exec(
      "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, archived_at)"
      " VALUES ('p', 1, 1, '', '{}', 42, 5)");
  ASSERT_TRUE(notes.save(text_page("p", 2, "t", "x")));
  EXPECT_EQ(notes.value("SELECT position || ' ' || state || ' ' || archived_at FROM pages"), "42 daily 5");
}

TEST(SavePage, ReferenceRowsFollowTheDocument) {
  NotesRoot notes;
  const std::string a = notes.add_asset("image a");
  const std::string b = notes.add_asset("image b");
  const std::string f = notes.add_file_ref("/home/u/report.txt");
  const std::string g = notes.add_file_ref("/home/u/other.txt");

  // Two image nodes of one asset give one row; nested file nodes are found.
  ASSERT_TRUE(notes.save(make_page(
      "p", 1, "", doc({image_node(b), image_node(a), image_node(b), file_node(g),
                       test_support::parse_json(R"({"type":"bulletList","content":[{"type":"listItem","content":[)"
                                           R"({"type":"paragraph"},{"type":"file","attrs":{"refId":")" +
                                           f + R"("}}]}]})")}))));
  // The ids are digests, so which of a and b sorts first is not known from their names; min and
  // max give the order the query uses. The set built from the document folds the two nodes of b
  // into one id.
  EXPECT_EQ(notes.value("SELECT group_concat(asset_id, ',') FROM (SELECT asset_id FROM page_asset_refs ORDER BY 1)"),
            std::min(a, b) + "," + std::max(a, b));
  EXPECT_EQ(notes.value("SELECT group_concat(ref_id, ',') FROM (SELECT ref_id FROM page_file_refs ORDER BY 1)"),
            std::min(f, g) + "," + std::max(f, g));

  // Dropping the images removes the rows; the assets themselves stay.
  ASSERT_TRUE(notes.save(make_page("p", 2, "", doc({file_node(f)}))));
  // replace_refs deletes the page's rows before it looks at whether there are ids to insert, so an
  // empty set still clears the table for this page.
  EXPECT_EQ(notes.value("SELECT count(*) FROM page_asset_refs"), "0");
  EXPECT_EQ(notes.value("SELECT group_concat(ref_id) FROM page_file_refs"), f);
  EXPECT_EQ(notes.value("SELECT count(*) FROM assets"), "2");
}

// A save leaves the reference rows its document names, also when they were changed since the
// last save of the same document.
TEST(SavePage, ReferenceRowsChangedSinceTheLastSaveAreWrittenAgain) {
  // group_concat over no rows is NULL, and joining NULL with || gives NULL, so losing the rows of
  // either table spoils the whole answer.
  const auto refs = [](NotesRoot& notes) {
    return notes.value("SELECT (SELECT group_concat(asset_id) FROM page_asset_refs) || ' ' ||"
                       " (SELECT group_concat(ref_id) FROM page_file_refs)");
  };
  for (const auto& c : outside_writers()) {
    SCOPED_TRACE(c.writer);
    NotesRoot notes;
    const std::string a = notes.add_asset("image a");
    const std::string b = notes.add_asset("image b");
    const std::string f = notes.add_file_ref("/home/u/report.txt");
    const Page page = make_page("p", 1, "", doc({image_node(a), file_node(f)}));
    ASSERT_TRUE(notes.save(page));
    // Nothing was committed between these two saves and the ids are equal, so the second may leave
    // the reference rows alone; they must still be there afterwards.
    ASSERT_TRUE(notes.save(page));
    EXPECT_EQ(refs(notes), a + " " + f);

    c.write(notes, "DELETE FROM page_asset_refs; DELETE FROM page_file_refs");
    // The document is the same as in the last save, but its rows were deleted since. Equal ids
    // alone must not be taken as proof that the rows exist.
    ASSERT_TRUE(notes.save(page));
    EXPECT_EQ(refs(notes), a + " " + f);

    c.write(notes, "INSERT INTO page_asset_refs (page_id, asset_id) VALUES ('p', '" + b + "')");
    // This time a row too many is present. Writing the rows again removes b because the delete
    // comes before the inserts.
    ASSERT_TRUE(notes.save(page));
    EXPECT_EQ(refs(notes), a + " " + f);
  }
}

TEST(SavePage, LinkModeCreatesTheTargetWithTheSource) {
  NotesRoot notes;
  ASSERT_TRUE(notes.save(text_page("src", 5, "Source", "before")));
  // The largest position belongs to a deleted page, so the target is expected at 30 + 1 = 31.
  notes.exec(
      "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, state)"
      " VALUES ('far', 1, 1, '', '{}', 30, 'deleted')");
  notes.clock().advance(std::chrono::milliseconds(7));

  // The link rule needs the stored revision to equal the base and the page to be one further:
  // stored 5, base 5, page 6.
  auto receipt = notes.save(text_page("src", 6, "Source", "linked"), NoteLinkTarget{"dst", 5}, "block-1");
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->request_id, "block-1");
  const std::string now = std::to_string(kStart + 7);
  EXPECT_EQ(notes.value("SELECT revision || ' ' || search_text || ' ' || modified_at FROM pages WHERE page_id = 'src'"),
            "6 linked " + now);
  // The brackets make the empty title and search text visible. Source and target share one time,
  // since save_page reads the clock once. The document must equal byte for byte what saving an
  // empty paragraph stores, or the save of dst at revision 1 below would be a conflict.
  EXPECT_EQ(notes.value("SELECT schema_version || ' ' || revision || ' [' || title || '] ' || document_json || ' ' ||"
                        " position || ' ' || state || ' [' || search_text || '] ' || modified_at"
                        " FROM pages WHERE page_id = 'dst'"),
            R"(1 1 [] {"content":[{"type":"paragraph"}],"type":"doc"} 31 daily [] )" + now);

  // The new target is an ordinary page: it can be saved at revision 1 unchanged.
  ASSERT_TRUE(notes.save(make_page("dst", 1, "", doc({paragraph("")}))));
}

// Runs `save` against a store prepared by `setup` and checks that it answers `expected` and
// that neither the rows nor the database files changed.
struct Refusal {
  const char* name;
  // May be empty, for a case that starts from an empty store; the loop tests it before calling.
  std::function<void(NotesRoot&)> setup;
  std::function<tl::expected<SaveReceipt, std::string>(NotesRoot&)> save;
  // The whole error text, compared exactly, so a case refused for some other reason fails.
  std::string expected;
};

TEST(SavePage, EveryRefusalLeavesTheDatabaseUnchanged) {
  // p stands at revision 5 for the revision and link cases; q is there to be a link target that
  // already exists.
  const auto stored = [](NotesRoot& notes) {
    ASSERT_TRUE(notes.save(text_page("p", 5, "t", "stored")));
    ASSERT_TRUE(notes.save(text_page("q", 1, "", "other")));
  };
  // Returns a setup that saves p with a picture and then damages that picture. The damage is
  // captured as a view, so its text must outlive the case, as the literals below do. A text that
  // matches no branch leaves the picture whole.
  const auto with_asset = [](std::string_view damage) {
    return [damage](NotesRoot& notes) {
      const std::string id = notes.add_asset("picture bytes");
      ASSERT_TRUE(notes.save(make_page("p", 5, "t", doc({image_node(id)}))));
      const auto path = notes.root() / "assets" / id;
      if (damage == "missing file") std::filesystem::remove(path);
      // Opening for output truncates the file, which then holds 12 bytes instead of 13. The next
      // branch keeps the length of 13 and changes the last byte, so the size cannot give it away.
      if (damage == "short file") std::ofstream(path, std::ios::binary) << "picture byte";
      if (damage == "changed byte") std::ofstream(path, std::ios::binary) << "picture bytez";
      if (damage == "swapped in place, same size and time") {
        // The save above verified the file; nothing about it but its content tells the change.
        const auto time = std::filesystem::last_write_time(path);
        // Opened for both reading and writing, the file is overwritten in place without being
        // truncated. The stream is a temporary and closes at the end of this statement; were it
        // still open on the next line, a later flush could move the restored time again.
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "Picture bytes";
        std::filesystem::last_write_time(path, time);
      }
      if (damage == "no row") {
        // The reference rows go first, so that no row names the asset when it is deleted.
        notes.exec("DELETE FROM page_asset_refs");
        notes.exec("DELETE FROM assets");
      }
      // This is 8 MiB plus one byte (8 × 1,048,576 + 1) in the row, while the file itself stays as
      // it was.
      if (damage == "oversized row") notes.exec("UPDATE assets SET bytes = 8388609");
    };
  };
  // Revision 6 over the stored 5 with new content would be an ordinary save, so the damage to the
  // picture is what must stop it. The id is computed from the same bytes the setup stored.
  const auto save_asset_page = [](NotesRoot& notes) {
    const std::string id = base::sha256_hex(std::string_view("picture bytes"));
    return notes.save(make_page("p", 6, "t", doc({image_node(id), paragraph("new")})));
  };
  // The text is the one the setup saved, so a case differs from the stored page just in the
  // revision or title it passes. Both are captured by value, because the returned function is
  // called after this one has ended.
  const auto save_p = [](std::uint64_t revision, std::string title) {
    return [revision, title](NotesRoot& notes) { return notes.save(text_page("p", revision, title, "stored")); };
  };
  // Has the form of a digest, 64 lower-case hex digits, so it passes validation and is refused for
  // having no row in file_refs.
  const std::string digest(64, 'a');

  // The cases follow roughly the checks of save_page, from those before the transaction to those
  // inside it. The oversized document holds 2,097,152 letters, 2 MiB by themselves, so the JSON
  // around them takes it over. Error 2 is the system's "no such file". In the link cases 7 fails
  // against base 5 because 5 + 1 is 6.
  const std::vector<Refusal> cases = {
      {"older revision", stored, save_p(4, "t"), std::string(kRevisionConflictText)},
      {"same revision, other title", stored, save_p(5, "changed"), std::string(kRevisionConflictText)},
      {"archived meanwhile",
       [&](NotesRoot& notes) {
         stored(notes);
         notes.exec("UPDATE pages SET state = 'archived', archived_at = 1 WHERE page_id = 'p'");
       },
       save_p(6, "t"), std::string(kPageLeftDailyText)},
      {"deleted meanwhile",
       [&](NotesRoot& notes) {
         stored(notes);
         notes.exec("UPDATE pages SET state = 'deleted', deleted_from = 'daily' WHERE page_id = 'p'");
       },
       save_p(6, "t"), std::string(kPageLeftDailyText)},
      {"retired id", [](NotesRoot& notes) { notes.exec("INSERT INTO retired_pages VALUES ('p')"); }, save_p(1, "t"),
       std::string(kPageLeftDailyText)},
      {"unregistered file", stored,
       [&](NotesRoot& notes) { return notes.save(make_page("p", 6, "t", doc({file_node(digest)}))); },
       std::string(kFileNotRegisteredText)},
      {"upper-case file id is refused by validation first", stored,
       [&](NotesRoot& notes) { return notes.save(make_page("p", 6, "t", doc({file_node(std::string(64, 'A'))}))); },
       "无效文件引用"},
      {"document over 2 MiB in its stored form", stored,
       [](NotesRoot& notes) { return notes.save(text_page("p", 6, "t", std::string(2'097'152, 'x'))); },
       "无法保存此页面版本或内容"},
      {"invalid document", stored,
       [](NotesRoot& notes) { return notes.save(make_page("p", 6, "t", doc({}))); }, "文档容器不能为空"},
      {"asset file missing", with_asset("missing file"), save_asset_page, base::os_error_text(2)},
      {"asset file short", with_asset("short file"), save_asset_page, "图片资产损坏"},
      {"asset byte changed", with_asset("changed byte"), save_asset_page, "图片资产校验失败"},
      {"asset swapped in place with its size and time", with_asset("swapped in place, same size and time"),
       save_asset_page, "图片资产校验失败"},
      {"asset row missing", with_asset("no row"), save_asset_page, "图片资产不存在"},
      {"asset row oversized", with_asset("oversized row"), save_asset_page, "图片资产损坏"},
      {"link: source missing", {},
       [](NotesRoot& notes) { return notes.save(text_page("p", 1, "", "x"), NoteLinkTarget{"dst", 0}); },
       std::string(kLinkSourceMissingText)},
      {"link: base at the largest value", stored,
       [](NotesRoot& notes) {
         // At this base, base + 1 would wrap to 0, so save_page refuses it before adding.
         return notes.save(text_page("p", 6, "", "x"), NoteLinkTarget{"dst", std::numeric_limits<std::uint64_t>::max()});
       },
       std::string(kInvalidBaseText)},
      {"link: stored revision differs from base", stored,
       [](NotesRoot& notes) { return notes.save(text_page("p", 5, "", "x"), NoteLinkTarget{"dst", 4}); },
       std::string(kLinkSourceChangedText)},
      {"link: revision is not base + 1", stored,
       [](NotesRoot& notes) { return notes.save(text_page("p", 7, "", "x"), NoteLinkTarget{"dst", 5}); },
       std::string(kLinkSourceChangedText)},
      {"link: target retired",
       [&](NotesRoot& notes) {
         stored(notes);
         // The insert of the target selects no row for a retired id; save_page sees zero changes
         // and turns that into the refusal.
         notes.exec("INSERT INTO retired_pages VALUES ('dst')");
       },
       [](NotesRoot& notes) { return notes.save(text_page("p", 6, "", "x"), NoteLinkTarget{"dst", 5}); },
       std::string(kLinkTargetRetiredText)},
      {"link: target already stored", stored,
       [](NotesRoot& notes) { return notes.save(text_page("p", 6, "", "x"), NoteLinkTarget{"q", 5}); },
       "UNIQUE constraint failed: pages.page_id"},
      // A failure after the page row and the asset rows were written: all of it rolls back.
      {"failure late in the transaction",
       [&](NotesRoot& notes) {
         // An empty damage text leaves p stored at revision 5 with a sound picture.
         with_asset("")(notes);
         // Registered so that the file check before the transaction passes and the trigger is what
         // fails. ABORT undoes just the failing statement and leaves the transaction open, so
         // undoing the page row and asset rows is up to the guard in save_page.
         notes.add_file_ref("/f");
         notes.exec(
             "CREATE TRIGGER refuse_file_refs BEFORE INSERT ON page_file_refs"
             " BEGIN SELECT RAISE(ABORT, 'file rows refused'); END");
       },
       [&](NotesRoot& notes) {
         const std::string id = base::sha256_hex(std::string_view("picture bytes"));
         return notes.save(make_page("p", 6, "new", doc({image_node(id), file_node(base::sha256_hex("/f"))})));
       },
       "file rows refused"},
  };

  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store, so neither damage nor triggers reach the next one.
    NotesRoot notes;
    if (c.setup) c.setup(notes);
    // Taken after the setup, which writes to the database itself.
    const std::string rows = notes.dump();
    const std::string files = notes.file_bytes_of_database();
    // With the clock moved, a page row written in spite of the refusal would carry another
    // modified_at and show in the dump.
    notes.clock().advance(std::chrono::milliseconds(1));

    auto answer = c.save(notes);
    // Stops the test on an unexpected success, because error() may be read only when the save
    // failed.
    ASSERT_FALSE(answer) << "saved";
    EXPECT_EQ(answer.error(), c.expected);
    // Refusals inside the transaction return early, so this shows that the guard ended it; one
    // left open would block the next BEGIN IMMEDIATE.
    EXPECT_FALSE(notes.db().in_transaction());
    EXPECT_EQ(notes.dump(), rows);
    // Compared inside EXPECT_TRUE, which keeps the binary contents of the files out of the failure
    // message.
    EXPECT_TRUE(notes.file_bytes_of_database() == files) << "database files changed";
  }
}

TEST(CollectFileRefIds, FindsTextRefIdsAtAnyDepth) {
  const json::Value tree = test_support::parse_json(
      R"({"type":"doc","content":[{"type":"file","attrs":{"refId":"b"}},{"type":"file","attrs":{"refId":7}},)"
      R"({"type":"file"},{"type":"x","content":[{"type":"file","attrs":{"refId":"a"}},)"
      R"({"type":"file","attrs":{"refId":"b"}}]},{"type":"paragraph","attrs":{"refId":"c"}}]})");
  // The numeric refId 7 and the file node without attrs are skipped, and "c" does not count
  // because its node is a paragraph. "a" is found below a node of unknown type, since the walk
  // follows content whatever the type, and the second "b" folds into the first.
  EXPECT_EQ(collect_file_ref_ids(tree), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quillet::storage
